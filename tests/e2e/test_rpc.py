"""RPC over the USB serial channel, driven with the host tool korvex-rpc against the simulator."""

import hashlib
import os
import random
import subprocess
import tempfile
import unittest

import korvex_sim
from korvex_sim import ScreenWatch, Sim, Terminal, make_card
from picture_files import as_text, read_png

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
TOOL = os.environ.get("KORVEX_RPC", os.path.join(os.path.dirname(korvex_sim.SIM), "korvex-rpc"))
TOOL_TIMEOUT = 100
WIDTH, HEIGHT = 128, 64
# The status bar's rows, and where the RPC session's icon at its left ends.
STATUS_BAR_ROWS = 13
SESSION_ICON_END = 26


def formatted_data_dir():
    """A data folder whose card image already holds a FAT file system."""
    data_dir = tempfile.mkdtemp(prefix="korvex-e2e-rpc-")
    make_card(data_dir)
    return data_dir


def png_pixels(path):
    """The rows of a PNG of the display as strings of '#' (black) and '.'."""
    return as_text(read_png(path)[2])


class RpcBoard(unittest.TestCase):
    """One booted board with a formatted card per test; self.rpc(...) runs the host tool on its USB
    serial channel."""

    def setUp(self):
        self.sim = Sim(data_dir=formatted_data_dir())
        self.sim.own_dir = True
        self.addCleanup(self.sim.close)
        self.sim.wait_console(BOOTED)
        self.sim.wait_console(CARD_MOUNTED)
        self.usb = os.path.join(self.sim.data_dir, "usb0")
        self.work = tempfile.mkdtemp(prefix="korvex-e2e-rpc-host-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.work], check=False))
        # The channel answers once the desktop has enabled the command line.
        terminal = Terminal(self.sim)
        terminal.greeting()
        terminal.close()

    def rpc(self, *args, ok=True):
        """Runs korvex-rpc; returns its standard output. With ok=False the command must fail, and its
        error text is returned instead."""
        done = subprocess.run([TOOL, self.usb, *args], capture_output=True, timeout=TOOL_TIMEOUT)
        if ok:
            self.assertEqual(done.returncode, 0, f"korvex-rpc {' '.join(args)}: {done.stderr.decode()}")
            return done.stdout.decode()
        self.assertEqual(done.returncode, 1, f"korvex-rpc {' '.join(args)} did not fail: {done.stdout.decode()}")
        return done.stderr.decode()

    def host_file(self, name, content):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            out.write(content)
        return path


class RpcSession(RpcBoard):
    def test_ping_and_device_information(self):
        self.assertEqual(self.rpc("ping"), "pong\n")
        pairs = [line.split(": ", 1) for line in self.rpc("info").splitlines()]
        keys = [key for key, _ in pairs]
        self.assertEqual(pairs[0], ["device_info_major", "2"])
        self.assertEqual(pairs[1], ["device_info_minor", "4"])
        self.assertEqual(pairs[-1], ["protobuf_version_minor", "25"])
        for key in ("hardware_model", "hardware_uid", "firmware_version", "radio_alive", "system_log_level"):
            self.assertIn(key, keys)
        self.assertEqual(len(keys), len(set(keys)))

    def test_four_mebibytes_round_trip_byte_exact(self):
        content = random.Random(1234).randbytes(4 * 1024 * 1024)
        upload = self.host_file("upload.bin", content)
        self.rpc("write", upload, "/ext/big.bin")
        self.assertEqual(self.rpc("stat", "/ext/big.bin"), f"file {len(content)}\n")
        self.assertEqual(self.rpc("md5", "/ext/big.bin").strip(), hashlib.md5(content).hexdigest())
        download = os.path.join(self.work, "download.bin")
        self.rpc("read", "/ext/big.bin", download)
        with open(download, "rb") as back:
            self.assertTrue(back.read() == content, "the file came back changed")

    def test_folders_rename_delete_and_space(self):
        self.rpc("mkdir", "/ext/rpc_e2e")
        self.rpc("mkdir", "/ext/rpc_e2e/sub")
        self.rpc("write", self.host_file("note.txt", b"hello"), "/ext/rpc_e2e/note.txt")
        self.rpc("mv", "/ext/rpc_e2e/note.txt", "/ext/rpc_e2e/sub/renamed.txt")
        self.assertIn("ERROR_STORAGE_NOT_EXIST", self.rpc("stat", "/ext/rpc_e2e/note.txt", ok=False))
        self.assertEqual(self.rpc("stat", "/ext/rpc_e2e/sub/renamed.txt"), "file 5\n")
        self.assertEqual(self.rpc("read", "/ext/rpc_e2e/sub/renamed.txt", "-"), "hello")
        listing = self.rpc("ls", "/ext/rpc_e2e/sub").splitlines()
        self.assertEqual([line.split() for line in listing], [["f", "5", "renamed.txt"]])
        self.assertEqual(self.rpc("stat", "/ext/rpc_e2e"), "dir\n")

        self.assertIn("ERROR_STORAGE_DIR_NOT_EMPTY", self.rpc("rm", "/ext/rpc_e2e", ok=False))
        self.rpc("rm", "-r", "/ext/rpc_e2e")
        self.assertIn("ERROR_STORAGE_NOT_EXIST", self.rpc("stat", "/ext/rpc_e2e", ok=False))
        # Removing what is not there is an error for the user (the device itself answers OK).
        self.assertIn("ERROR_STORAGE_NOT_EXIST", self.rpc("rm", "/ext/rpc_e2e", ok=False))

        space = dict(line.split(": ") for line in self.rpc("info", "/ext").splitlines())
        self.assertGreater(int(space["total"]), int(space["free"]))
        self.assertGreater(int(space["free"]), 0)

    def test_paths_that_climb_or_name_badly_are_refused(self):
        upload = self.host_file("x.txt", b"x")
        for args in (("read", "/ext/../etc/passwd", os.path.join(self.work, "out")),
                     ("write", upload, "/ext/../escape.txt"),
                     ("mkdir", "/ext/a/../b"),
                     ("stat", "/ext/./big.bin"),
                     ("mkdir", "/ext/bad:name")):
            self.assertIn("ERROR_STORAGE_INVALID_NAME", self.rpc(*args, ok=False), args)
        self.assertNotIn("escape", self.rpc("ls", "/ext"))

    def test_clock_is_set_and_read_back(self):
        self.rpc("date", "2025-03-04", "05:06:07", "2")
        self.assertRegex(self.rpc("date"), r"^2025-03-04 05:06:\d\d 2\n$")
        self.assertIn("ERROR_INVALID_PARAMETERS", self.rpc("date", "2025-13-04", "05:06:07", "2", ok=False))
        self.assertRegex(self.rpc("date"), r"^2025-03-04 05:06:")

    def test_screen_frame_equals_the_display(self):
        png = os.path.join(self.work, "screen.png")
        # The home screen animates: the frame must be one of the pictures the display showed while the
        # tool ran. The session's icon at the left of the status bar may be in the frame and gone from
        # the display again before anyone looks, so the status bar is compared to its right.
        with ScreenWatch(self.sim) as watch:
            self.rpc("screen", png)
        frame = png_pixels(png)
        self.assertEqual(len(frame), HEIGHT)
        self.assertIn([row[SESSION_ICON_END:] for row in frame[:STATUS_BAR_ROWS]] + frame[STATUS_BAR_ROWS:],
                      [[row[SESSION_ICON_END:] for row in seen[:STATUS_BAR_ROWS]] + seen[STATUS_BAR_ROWS:]
                       for seen in watch.seen])

    def test_keys_are_injected_and_bad_ones_refused(self):
        self.rpc("input", "ok", "press")
        self.rpc("input", "ok", "release")
        self.rpc("input", "back")
        done = subprocess.run([TOOL, self.usb, "input", "sideways"], capture_output=True, timeout=TOOL_TIMEOUT)
        self.assertNotEqual(done.returncode, 0)

    def test_garbage_ends_only_its_own_session(self):
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            terminal.write(b"start_rpc_session\r")
            terminal.expect(b"start_rpc_session\r\n")
            # A frame of four bytes that is no message: one decode error with id 0 comes back, the
            # session asks the command line to end it, and the shell's prompt returns.
            terminal.write(b"\x04\xff\xff\xff\xff")
            terminal.expect(b"\x04\x10\x02\x22\x00")
            terminal.expect(Terminal.PROMPT)
        self.assertEqual(self.rpc("ping"), "pong\n")
        self.assertEqual(self.sim.control("state"), "ok running")


if __name__ == "__main__":
    unittest.main()
