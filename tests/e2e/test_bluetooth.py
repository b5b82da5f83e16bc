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
from korvex_sim import Sim, Terminal, make_card
from test_rpc import BOOTED, TOOL, TOOL_TIMEOUT, png_pixels

CENTRAL = os.environ.get("KORVEX_BLE", os.path.join(os.path.dirname(korvex_sim.SIM), "korvex-ble"))
ADVERTISING = r"\[BleGap\] \x1b\[0mStart advertising"
PAIRED = r"\[BleGap\] \x1b\[0mPairing complete"
SETTINGS_ON = bytes([0x19, 0, 1, 0, 0, 0, 0, 0, 1])
WAIT = 30


def pbm_rows(path):
    """The rows of a plain PBM asset as strings of '#' (1) and '.'."""
    with open(path) as f:
        tokens = [t for line in f if not line.startswith("#") for t in line.split()]
    width, height, bits = int(tokens[1]), int(tokens[2]), tokens[3:]
    return ["".join("#" if b == "1" else "." for b in bits[y * width:(y + 1) * width]) for y in range(height)]


PAIRING_PICTURE = pbm_rows(os.path.join(os.path.dirname(__file__), "../../assets/icons/Bluetooth/BLE_Pairing_26x34.pbm"))


def saved_struct_bytes(magic, version, payload):
    return bytes([magic, version, sum(payload) & 0xFF, 0, 0, 0, 0, 0]) + payload


def saved_struct(path):
    """(magic, version, payload) of a saved structure on the card image."""
    with open(path, "rb") as f:
        data = f.read()
    return data[0], data[1], data[8:]


class BluetoothBoard:
    """A booted board with a formatted card (by default Bluetooth switched on) and a central."""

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

    def wait_advertising(self):
        """Until the radio is discoverable: the log line comes before the advertising starts."""
        deadline = time.time() + WAIT
        while "adv=on" not in self.sim.control("radio state"):
            self.assertLess(time.time(), deadline, "the radio never advertised")
            time.sleep(0.05)

    def central(self, *args, stdin=subprocess.DEVNULL):
        return subprocess.Popen([CENTRAL, self.sock, *args, "--keys", self.keys], stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def run_central(self, *args):
        if args[0] in ("battery", "services", "pair"):
            self.wait_advertising()
        done = subprocess.run([CENTRAL, self.sock, *args, "--keys", self.keys], capture_output=True, text=True,
                              timeout=WAIT, stdin=subprocess.DEVNULL)
        return done.returncode, done.stdout + done.stderr

    def pair(self, right=True):
        """Pairs with the passkey the device shows (or a wrong one); the central's output."""
        self.wait_advertising()
        mark = self.sim.mark()
        central = self.central("pair", stdin=subprocess.PIPE)
        self.sim.wait_console(r"Pass key request event. Pin: \*\*\*\*\*\*", since=mark, timeout=WAIT)
        # The pairing screen: its picture at (100, 28), once the frame is whole.
        rows = self.sim.wait_screen(lambda rows: [row[100:126] for row in rows[28:62]] == PAIRING_PICTURE,
                                    timeout=WAIT)
        passkey = int(self.sim.control("radio passkey").split()[1])
        central.stdin.write("%06d\n" % (passkey if right else (passkey + 1) % 1000000))
        central.stdin.flush()
        out, err = central.communicate(timeout=WAIT)
        return central.returncode, out + err, passkey, rows

    def card_file(self, path):
        host = os.path.join(self.sim.data_dir, "card_copy")
        korvex_sim.mtools("mcopy", os.path.join(self.sim.data_dir, "sd.img"), 0, "-o", "::" + path, host)
        return host


class BluetoothTest(BluetoothBoard, unittest.TestCase):
    def test_pairing_bonds_and_a_bonded_central_reconnects_after_reset(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        self.wait_advertising()
        code, out = self.run_central("scan")
        self.assertEqual(code, 0, out)
        self.assertIn("interval: 128..160", out)
        self.assertRegex(out, r"service: 308[0-9a-f]")
        self.assertIn("name: Korvex ", out)

        mark = self.sim.mark()
        code, out, passkey, _ = self.pair(right=False)
        self.assertNotEqual(code, 0)
        self.assertIn("pairing failed", out)
        self.sim.wait_console(r"Pairing failed with status: \d+. Terminating connection", since=mark)
        self.sim.wait_console(r"Disconnect from client. Reason", since=mark)
        self.assertNotIn("Open RPC connection", self.sim.console[mark:])

        mark = self.sim.mark()
        code, out, passkey, rows = self.pair(right=True)
        self.assertEqual(code, 0, out)
        self.sim.wait_console(PAIRED, since=mark)
        # The code above the picture, the Quit button below.
        self.assertTrue(any("#" in row[:40] for row in rows[52:]))
        self.assertTrue(any("#" in row[30:98] for row in rows[4:24]))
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

    def test_rpc_over_the_serial_service(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        link = os.path.join(self.sim.data_dir, "ble-link")
        self.wait_advertising()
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

    def test_damaged_keys_files_are_refused_and_the_device_still_advertises(self):
        legacy = bytes(range(0xE0, 0xF0)) + bytes(range(0x10, 0x20))
        bonding = bytes(range(100))
        v1 = saved_struct_bytes(0x18, 1, bytes(32) + bonding)
        cases = [
            ("v0 is upgraded", saved_struct_bytes(0x18, 0, bonding), ["Loaded v0, upgrading to v1", "Upgraded to v1"],
             (0x18, 1, legacy + bonding)),
            ("newer version", saved_struct_bytes(0x18, 2, bytes(40)),
             ["File version 2 is newer than supported version 1"], None),
            ("wrong magic", saved_struct_bytes(0x17, 1, bytes(40)), ["File magic mismatch"], None),
            ("too large", saved_struct_bytes(0x18, 1, bytes(32 + 3000)), ["BLE data too large for SRAM buffer"], None),
            ("truncated", v1[:-20], ["Failed to load file", "Keys unchanged"], None),
            ("shorter than the keys", saved_struct_bytes(0x18, 1, bytes(10)), ["Failed to load"], None),
        ]
        for name, content, lines, after in cases:
            with self.subTest(name):
                self.start(files={"/.int/.bt.settings": SETTINGS_ON, "/.int/.bt.keys": content})
                for line in lines:
                    self.sim.wait_console(re.escape(line), timeout=WAIT)
                self.sim.wait_console(ADVERTISING, timeout=WAIT)
                self.wait_advertising()
                self.assertIn("connectable: yes", self.run_central("scan")[1])
                stored = saved_struct(self.card_file("/.int/.bt.keys"))
                if after:
                    self.assertEqual(stored, after)
                else:
                    # A file this firmware cannot read is left as it was.
                    with open(self.card_file("/.int/.bt.keys"), "rb") as f:
                        self.assertEqual(f.read(), content)
                self.sim.close()

    def test_bt_command(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            self.assertRegex(terminal.run("bt hci_info"), rb"Ret: 0, HCI_Version: \d+, HCI_Revision: \d+, "
                             rb"LMP_PAL_Version: \d+, Manufacturer_Name: \d+, LMP_PAL_Subversion: \d+")
            self.assertNotIn(b"tx_carrier", terminal.run("bt"))
            self.assertNotIn(b"Transmitting", terminal.run("bt tx_carrier 1 2"))
            terminal.run("sysctl debug 1")
            self.assertIn(b"tx_carrier", terminal.run("bt"))
            for line, answer in [("bt tx_carrier 40 1", b"Incorrect or missing channel, expected int 0-39"),
                                 ("bt tx_carrier 1 7", b"Incorrect or missing power, expected int 0-6"),
                                 ("bt tx_packet 1 6 1", b"5 - Pattern of All '0' bits"),
                                 ("bt rx_packet 1 3", b"Incorrect or missing datarate, expected int 1-2")]:
                self.assertIn(answer, terminal.run(line))
            mark = self.sim.mark()
            terminal.write(b"bt tx_packet 5 2 1\r")
            terminal.expect(b"Transmitting 2 pattern packet at 5 channel at 1 M datarate")
            terminal.expect(b"Press CTRL+C to stop")
            terminal.write(b"\x03")
            terminal.expect(re.compile(rb"Transmitted \d+ packets"))
            terminal.expect(Terminal.PROMPT)
            # The default profile is back and advertises, as the settings say.
            self.sim.wait_console(ADVERTISING, since=mark)

    def test_upgrade_service_hands_over_to_the_installed_stack(self):
        self.start(radio=(("boot_fus", 1), ("stack_installed", 1)))
        self.sim.wait_console(r"C2 boot completed, mode: FUS")
        # The device waits for the co-processor's restart, then stops to follow it.
        self.sim.control("warp 10000")
        self.sim.wait_console(r"Waiting for FUS->radio stack transition", timeout=WAIT)
        mark = self.sim.mark()
        self.sim.reset()
        self.sim.wait_console(r"C2 boot completed, mode: Stack", since=mark, timeout=WAIT)
        self.sim.wait_console(r"Radio stack started", since=mark, timeout=WAIT)

    def test_coprocessor_crash_record_stops_the_device(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        self.sim.control("radio crash")
        self.sim.wait_console(re.escape("ST(R) Copro(R) HardFault"), timeout=WAIT)


if __name__ == "__main__":
    unittest.main()
