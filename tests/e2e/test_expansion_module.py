"""korvex-module on the board's USART: a module bridge that korvex-rpc uses exactly as it uses the
USB command line, at 115200 and 921600 baud, and the module icon in the status bar while its RPC
session is open."""

import hashlib
import os
import select
import subprocess
import tempfile
import time
import unittest

import korvex_sim
from korvex_sim import Sim
from picture_files import as_text, read_png
from module_peer import boot_listening

BUILD = os.path.dirname(korvex_sim.SIM)
MODULE = os.path.join(BUILD, "korvex-module")
RPC = os.environ.get("KORVEX_RPC", os.path.join(BUILD, "korvex-rpc"))
# The desktop's PIN (up, down, right, left) in its backup register: the board boots locked.
PIN_REGISTER = (7, 0x400000E4)
ICON = ["......######", "##...#.....#", ".#####.#.#.#", "##...#.....#", ".....#.#.#.#", "##...#.....#",
        ".#####.....#", "##....######"]
STATUS_BAR_ROWS = 11


def screen_png_rows(path):
    """The rows of the board's screen PNG (set pixels black on the backlight's colour) as '#' (set)
    and '.'."""
    rows = as_text(read_png(path)[2])
    assert any("." in row for row in rows), "the backlight is off"
    return rows


def shows_icon(rows):
    """The expansion module's 12x8 icon somewhere in the status bar."""
    for top in range(STATUS_BAR_ROWS - len(ICON) + 1):
        for left in range(len(rows[0]) - len(ICON[0]) + 1):
            if all(rows[top + y][left:left + len(ICON[0])] == line for y, line in enumerate(ICON)):
                return True
    return False


class ModuleBridgeCase(unittest.TestCase):
    registers = ()

    def start(self, baud):
        self.sim = Sim()
        self.addCleanup(self.sim.close)
        boot_listening(self.sim, self.registers)
        self.link = os.path.join(self.sim.data_dir, "module")
        self.bridge_log = tempfile.TemporaryFile()
        self.addCleanup(self.bridge_log.close)
        self.bridge = subprocess.Popen([MODULE, os.path.join(self.sim.data_dir, "usart"), "--baud", str(baud),
                                        "bridge", self.link], stderr=self.bridge_log)
        self.addCleanup(self.stop_bridge)
        # The link appears once the module is connected; nothing signals that.
        deadline = time.monotonic() + korvex_sim.DEFAULT_TIMEOUT
        while not os.path.exists(self.link):
            self.assertIsNone(self.bridge.poll(), "the bridge ended")
            self.assertLess(time.monotonic(), deadline, "the bridge never made its link")
            time.sleep(0.02)
        self.work = tempfile.mkdtemp(prefix="korvex-e2e-module-")

    def stop_bridge(self):
        self.bridge.terminate()
        self.bridge.wait(timeout=10)

    def rpc(self, *args, ok=True):
        done = subprocess.run([RPC, self.link, *args], capture_output=True, timeout=90)
        if ok:
            self.assertEqual(done.returncode, 0, done.stderr.decode())
        return done


class RpcOverTheModuleTest(ModuleBridgeCase):
    def check_rpc(self, baud):
        self.start(baud)
        self.assertEqual(self.rpc("ping").stdout, b"pong\n")
        self.assertIn(b".int", self.rpc("ls", "/ext").stdout)
        blob = os.urandom(64 * 1024)
        local = os.path.join(self.work, "blob")
        with open(local, "wb") as out:
            out.write(blob)
        self.rpc("write", local, "/ext/blob.bin")
        self.assertEqual(self.rpc("md5", "/ext/blob.bin").stdout.decode().strip(), hashlib.md5(blob).hexdigest())
        back = os.path.join(self.work, "back")
        self.rpc("read", "/ext/blob.bin", back)
        with open(back, "rb") as data:
            self.assertEqual(hashlib.md5(data.read()).hexdigest(), hashlib.md5(blob).hexdigest())

    def test_at_115200(self):
        self.check_rpc(115200)

    def test_at_921600(self):
        self.check_rpc(921600)

    def test_a_session_the_device_drops_is_connected_again(self):
        self.start(921600)
        self.assertEqual(self.rpc("ping").stdout, b"pong\n")
        # A receive error ends the device's side; the module finds it silent and starts over.
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("uart error usart frame"), "ok")
        self.sim.wait_console(r"Worker stopped(?s:.*)Proposed baud rate: 921600", since=mark)
        self.assertEqual(self.rpc("ping").stdout, b"pong\n")


class SessionIconTest(ModuleBridgeCase):
    def test_module_icon_shows_while_the_session_is_open(self):
        self.start(921600)
        self.assertFalse(shows_icon(self.sim.wait_screen(lambda rows: len(rows) == 64)))
        fd = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        try:
            seen = b""
            os.write(fd, b"start_rpc_session\r")
            while not seen.endswith(b"start_rpc_session\r\n"):
                self.assertTrue(select.select([fd], [], [], korvex_sim.DEFAULT_TIMEOUT)[0], seen)
                seen += os.read(fd, 256)
            self.sim.wait_screen(shows_icon)
            png = os.path.join(os.environ.get("KORVEX_KEEP_PNG", self.work), "module-session.png")
            self.sim.control(f"screen png {png}")
            self.assertTrue(shows_icon(screen_png_rows(png)))
        finally:
            os.close(fd)
        # Closing the link stops the module's RPC session, and the icon goes.
        self.sim.wait_screen(lambda rows: not shows_icon(rows))


class PinLockedModuleTest(ModuleBridgeCase):
    registers = (PIN_REGISTER,)

    def test_pin_locked_device_refuses_files_over_the_module_too(self):
        self.start(115200)
        self.assertEqual(self.rpc("ping").stdout, b"pong\n")
        refused = self.rpc("ls", "/ext", ok=False)
        self.assertNotEqual(refused.returncode, 0)
        self.assertIn(b"ERROR_APP_SYSTEM_LOCKED", refused.stderr)


class OtgCommandTest(unittest.TestCase):
    def test_otg_on_and_off(self):
        with Sim() as sim:
            boot_listening(sim)
            usart = os.path.join(sim.data_dir, "usart")
            mark = sim.mark()
            done = subprocess.run([MODULE, usart, "--baud", "230400", "otg", "on"], capture_output=True, timeout=30)
            self.assertEqual((done.returncode, done.stdout), (0, b"ok\n"), done.stderr.decode())
            sim.wait_console(r"Postponing OTG enable: VBUS\(5\.0\) >= 4\.5v", since=mark)
            # The module fell silent, so the device listens again for the next one.
            sim.wait_console(r"Worker stopped", since=mark)
            done = subprocess.run([MODULE, usart, "otg", "off"], capture_output=True, timeout=30)
            self.assertEqual((done.returncode, done.stdout), (0, b"ok\n"), done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
