"""Bluetooth end to end: the simulated radio, the host central korvex-ble on its link socket, pairing,
bonds, RPC over the serial service and the Bluetooth settings."""

import hashlib
import os
import random
import re
import subprocess
import tempfile
import time
import unittest

import korvex_sim
from korvex_sim import Sim, make_card
from test_rpc import BOOTED, TOOL, TOOL_TIMEOUT, png_pixels

CENTRAL = os.environ.get("KORVEX_BLE", os.path.join(os.path.dirname(korvex_sim.SIM), "korvex-ble"))
ADVERTISING = r"\[BleGap\] \x1b\[0mStart advertising"
PAIRED = r"\[BleGap\] \x1b\[0mPairing complete"
SETTINGS_ON = bytes([0x19, 0, 1, 0, 0, 0, 0, 0, 1])
WAIT = 30


def saved_struct(path):
    """(magic, version, payload) of a saved structure on the card image."""
    with open(path, "rb") as f:
        data = f.read()
    return data[0], data[1], data[8:]


class BluetoothTest(unittest.TestCase):
    def start(self, files=None, radio=()):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-bt-")
        make_card(data_dir, files if files is not None else {"/.int/.bt.settings": SETTINGS_ON})
        if radio:
            os.makedirs(os.path.join(data_dir, "radio"), exist_ok=True)
            with open(os.path.join(data_dir, "radio", "firmware"), "w") as f:
                f.write("".join("%s %d\n" % pair for pair in radio))
        self.sim = Sim(data_dir=data_dir)
        self.sim.own_dir = True
        self.addCleanup(self.sim.close)
        self.sock = os.path.join(data_dir, "ble.sock")
        self.keys = os.path.join(data_dir, "central.json")
        self.sim.wait_console(BOOTED)

    def central(self, *args, stdin=subprocess.DEVNULL):
        return subprocess.Popen([CENTRAL, self.sock, *args, "--keys", self.keys], stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run_central(self, *args):
        done = subprocess.run([CENTRAL, self.sock, *args, "--keys", self.keys], capture_output=True, text=True,
                              timeout=WAIT, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout + done.stderr

    def pair(self, right=True):
        """Pairs with the passkey the device shows (or a wrong one); the central's output."""
        mark = self.sim.mark()
        central = self.central("pair", stdin=subprocess.PIPE)
        self.sim.wait_console(r"Pass key request event. Pin: \*\*\*\*\*\*", since=mark, timeout=WAIT)
        rows = self.sim.wait_screen(lambda rows: any("#" in row for row in rows[:20]), timeout=WAIT)
        passkey = int(self.sim.control("radio passkey").split()[1])
        central.stdin.write("%06d\n" % (passkey if right else (passkey + 1) % 1000000))
        central.stdin.flush()
        out, err = central.communicate(timeout=WAIT)
        return central.returncode, out + err, passkey, rows

    def test_pairing_bonds_and_a_bonded_central_reconnects_after_reset(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        code, out = self.run_central("scan")
        self.assertEqual(code, 0, out)
        self.assertIn("interval: 128..160", out)
        self.assertRegex(out, r"service: 308[0-9a-f]")
        self.assertIn("name: Korvex ", out)

        code, out, passkey, _ = self.pair(right=False)
        self.assertNotEqual(code, 0)
        self.assertIn("pairing failed", out)
        self.sim.wait_console(r"Pairing failed with status: \d+. Terminating connection")

        mark = self.sim.mark()
        code, out, passkey, rows = self.pair(right=True)
        self.assertEqual(code, 0, out)
        self.sim.wait_console(PAIRED, since=mark)
        self.sim.control("screen png %s" % os.path.join(self.sim.data_dir, "pairing.png"))
        # The passkey is on the screen and nowhere in the log.
        self.assertNotIn("%06d" % passkey, self.sim.console)
        self.assertIn("bonds=1", self.sim.control("radio state"))
        self.sim.wait_console(r"\[BtKeyStorage\] \x1b\[0mBase address", since=mark)
        time.sleep(0.5)
        magic, version, payload = saved_struct(self.card_file("/.int/.bt.keys"))
        self.assertEqual((magic, version), (0x18, 1))
        self.assertGreater(len(payload), 32)

        self.sim.control("battery charge=42")
        deadline = time.time() + WAIT
        while True:
            code, out = self.run_central("battery")
            if "battery: 42%" in out or time.time() > deadline:
                break
            time.sleep(1)
        self.assertIn("battery: 42%", out)

        mark = self.sim.mark()
        self.sim.reset()
        self.sim.wait_console(ADVERTISING, since=mark)
        code, out = self.run_central("battery")
        self.assertEqual(code, 0, out)
        self.assertNotIn("Enter the passkey", out)

    def card_file(self, path):
        host = os.path.join(self.sim.data_dir, "card_copy")
        korvex_sim.mtools("mcopy", os.path.join(self.sim.data_dir, "sd.img"), 0, "-o", "::" + path, host)
        return host

    def test_rpc_over_the_serial_service(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        link = os.path.join(self.sim.data_dir, "ble-link")
        mark = self.sim.mark()
        bridge = self.central("bridge", link, stdin=subprocess.PIPE)
        self.addCleanup(bridge.kill)
        self.sim.wait_console(r"Pass key request event", since=mark, timeout=WAIT)
        time.sleep(0.2)
        bridge.stdin.write("%06d\n" % int(self.sim.control("radio passkey").split()[1]))
        bridge.stdin.flush()
        self.sim.wait_console(r"\[BtSrv\] \x1b\[0mOpen RPC connection", since=mark, timeout=WAIT)
        deadline = time.time() + WAIT
        while not os.path.exists(link) and time.time() < deadline:
            time.sleep(0.1)

        def rpc(*args):
            done = subprocess.run([TOOL, "rpc:" + link, *args], capture_output=True, timeout=TOOL_TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr.decode())
            return done.stdout

        rpc("ping")
        blob = random.Random(17).randbytes(256 * 1024)
        source = os.path.join(self.sim.data_dir, "blob.bin")
        back = os.path.join(self.sim.data_dir, "blob.back")
        with open(source, "wb") as f:
            f.write(blob)
        rpc("write", source, "/ext/blob.bin")
        rpc("read", "/ext/blob.bin", back)
        with open(back, "rb") as f:
            self.assertEqual(hashlib.md5(f.read()).hexdigest(), hashlib.md5(blob).hexdigest())
        self.assertIn(b"blob.bin", rpc("ls", "/ext"))
        frame = os.path.join(self.sim.data_dir, "frame.png")
        rpc("screen", frame)
        self.assertEqual(len(png_pixels(frame)), 64)
        credit = self.sim.control("radio credit")
        self.assertIn(" overruns=0 ", credit)
        self.assertGreater(int(re.search(r"received=(\d+)", credit).group(1)), 256 * 1024)

    def test_bluetooth_off_stops_advertising_and_stays_off_after_reset(self):
        self.start(files={})
        self.sim.wait_console(r"Failed to load settings, using defaults")
        code, out = self.run_central("scan")
        self.assertIn("nothing advertises", out)
        magic, version, payload = saved_struct(self.card_file("/.int/.bt.settings"))
        self.assertEqual((magic, version, payload), (0x19, 0, b"\x00"))
        self.sim.reset()
        self.sim.wait_console(BOOTED, since=self.sim.mark())
        code, out = self.run_central("scan")
        self.assertIn("nothing advertises", out)

    def test_radio_faults_give_their_logs(self):
        cases = [
            ({"boot_fus": 1, "stack_installed": 0}, ["Stack isn't installed!", "Failed to switch C2 mode"]),
            ({"send_ready": 0}, ["C2 startup failed", "Core2 start failed", "Radio stack start failed"]),
            ({"stack_type": 9}, ["Unsupported radio stack"]),
        ]
        for radio, lines in cases:
            with self.subTest(radio=radio):
                self.start(radio=tuple(radio.items()))
                for line in lines:
                    self.sim.wait_console(re.escape(line), timeout=WAIT)
                self.sim.close()

    def test_coprocessor_crash_record_stops_the_device(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        self.sim.control("radio crash")
        self.sim.wait_console(re.escape("ST(R) Copro(R) HardFault"), timeout=WAIT)


if __name__ == "__main__":
    unittest.main()
