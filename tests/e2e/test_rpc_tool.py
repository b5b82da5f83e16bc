"""korvex-rpc's manners: help, exit statuses (0 done, 1 failed, 2 wrong command line), errors that
name the path and say what the device answered, progress only where asked for or watched, the
recursive listing, reboot, screen streams, and key input that explains itself."""

import os
import pty
import subprocess
import unittest

from korvex_sim import ScreenWatch
from picture_files import as_text, read_gif, read_png
from test_rpc import BOOTED, STATUS_BAR_ROWS, TOOL, TOOL_TIMEOUT, RpcBoard


def run_tool(*args, **kwargs):
    done = subprocess.run([TOOL, *args], capture_output=True, timeout=TOOL_TIMEOUT, **kwargs)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class HelpTest(unittest.TestCase):
    def test_help_is_on_stdout_and_names_every_command_and_status(self):
        status, out, err = run_tool("--help")
        self.assertEqual((status, err), (0, ""))
        for word in ("--quiet", "--progress", "ls [-R] PATH", "reboot [os|dfu|update]", "screen stream", "Exit status"):
            self.assertIn(word, out)

    def test_a_wrong_command_line_is_status_2_and_says_why(self):
        for args, said in [((), "no DEVICE"), (("/dev/null",), "no COMMAND"), (("/dev/null", "bogus"), "unknown command bogus"),
                           (("--bogus", "/dev/null", "ping"), "unknown option"), (("/dev/null", "ls"), "usage: ls")]:
            with self.subTest(args=args):
                status, out, err = run_tool(*args)
                self.assertEqual(status, 2)
                self.assertIn(said, err)
                self.assertIn("--help", err)

    def test_a_device_that_is_not_there_is_status_1_with_its_path(self):
        status, out, err = run_tool("/no/such/device", "ping")
        self.assertEqual(status, 1)
        self.assertIn("/no/such/device", err)


class ToolOnDeviceTest(RpcBoard):
    def tool(self, *args, **kwargs):
        return run_tool(self.usb, *args, **kwargs)

    def test_errors_name_the_path_and_the_devices_answer(self):
        for args, said in [(("stat", "/ext/missing.txt"), "/ext/missing.txt: no such file or folder (ERROR_STORAGE_NOT_EXIST)"),
                           (("rm", "-r", "/ext/missing"), "/ext/missing: no such file or folder"),
                           (("rm", "/ext/missing"), "/ext/missing: no such file or folder"),
                           (("read", "/ext/missing", "-"), "/ext/missing: no such file or folder")]:
            with self.subTest(args=args):
                status, out, err = self.tool(*args)
                self.assertEqual(status, 1, out)
                self.assertIn(said, err)

    def test_usage_errors_of_a_command_are_status_2(self):
        for args, said in [(("input", "sideways"), "usage: input KEY"), (("input", "up", "twice"), "usage: input KEY"),
                           (("ls", "-x", "/ext"), "usage: ls [-R] PATH"), (("reboot", "sideways"), "usage: reboot"),
                           (("screen", "stream", "out.txt"), "NAME.gif"), (("screen", "out.png", "99"), "bad scale")]:
            with self.subTest(args=args):
                status, out, err = self.tool(*args)
                self.assertEqual(status, 2)
                self.assertIn(said, err)

    def test_recursive_listing_gives_every_path(self):
        for folder in ("/ext/tree", "/ext/tree/a", "/ext/tree/a/b"):
            self.rpc("mkdir", folder)
        self.rpc("write", self.host_file("leaf.txt", b"leaf\n"), "/ext/tree/a/b/leaf.txt")
        listing = self.rpc("ls", "-R", "/ext/tree").splitlines()
        self.assertEqual([line.split()[-1] for line in listing], ["/ext/tree/a", "/ext/tree/a/b", "/ext/tree/a/b/leaf.txt"])
        self.assertEqual(listing[-1].split()[:2], ["f", "5"])
        self.assertEqual([line.split()[-1] for line in self.rpc("ls", "/ext/tree").splitlines()], ["a"])

    def test_progress_only_when_asked_or_watched_and_it_ends_at_100(self):
        upload = self.host_file("big.bin", os.urandom(200 * 1024))
        status, out, err = self.tool("write", upload, "/ext/big.bin")
        self.assertEqual((status, err), (0, ""), "no progress into a pipe unless asked")
        status, out, err = run_tool("--progress", self.usb, "write", upload, "/ext/big2.bin")
        self.assertEqual(status, 0)
        lines = err.splitlines()
        self.assertTrue(lines and all(line.startswith("write /ext/big2.bin: ") for line in lines), err)
        self.assertIn(f"{200 * 1024}/{200 * 1024} bytes (100%)", lines[-1])
        self.assertRegex(lines[-1], r"[\d.]+ [KM]iB/s, 0:00 left$")
        self.assertNotIn("\r", err)
        # On a terminal: one line redrawn with carriage returns, unless --quiet.
        for quiet in (False, True):
            with self.subTest(quiet=quiet):
                master, slave = pty.openpty()
                done = subprocess.run([TOOL, *(["--quiet"] if quiet else []), self.usb, "read", "/ext/big.bin",
                                       os.path.join(self.work, "back.bin")], stderr=slave, stdout=subprocess.DEVNULL,
                                      timeout=TOOL_TIMEOUT)
                os.close(slave)
                shown = b""
                try:
                    while chunk := os.read(master, 65536):
                        shown += chunk
                except OSError:
                    pass
                os.close(master)
                self.assertEqual(done.returncode, 0)
                if quiet:
                    self.assertEqual(shown, b"")
                else:
                    self.assertIn(b"\rread /ext/big.bin: ", shown)
                    # The terminal turns the final line end into "\r\n".
                    self.assertIn(b"(100%)", shown.replace(b"\r\n", b"\n").split(b"\r")[-1])

    def test_input_without_a_type_or_with_one_sends_a_whole_press(self):
        # Each whole press opens the menu from the home screen and Back leaves it: the display shows it.
        for args in (("input", "ok"), ("input", "ok", "short")):
            with self.subTest(args=args):
                before = self.sim.screen()
                self.rpc(*args)
                self.sim.idle()
                self.assertNotEqual(self.sim.screen()[21], before[21])
                self.rpc("input", "back")
                self.sim.idle()

    def test_screen_stream_to_a_gif_and_to_numbered_pngs(self):
        gif_path = os.path.join(self.work, "stream.gif")
        with ScreenWatch(self.sim) as watch:
            status, out, err = self.tool("screen", "stream", gif_path, "2", "2")
        self.assertEqual(status, 0, err)
        self.assertRegex(err, r"screen stream: \d+ frames? in [\d.]+ s")
        gif = read_gif(gif_path)
        self.assertEqual((gif["width"], gif["height"]), (256, 128))
        self.assertGreaterEqual(len(gif["frames"]), 2)
        # The session's icon is part of every frame; below the status bar each is a picture shown.
        shown = [rows[STATUS_BAR_ROWS:] for rows in watch.seen]
        for frame in gif["frames"]:
            self.assertIn(as_text(frame["rows"], 2)[STATUS_BAR_ROWS:], shown)
        self.assertAlmostEqual(sum(frame["delay"] for frame in gif["frames"]), 200, delta=30)

        pattern = os.path.join(self.work, "frame%03d.png")
        status, out, err = self.tool("screen", "stream", pattern, "1")
        self.assertEqual(status, 0, err)
        names = sorted(name for name in os.listdir(self.work) if name.startswith("frame"))
        self.assertGreaterEqual(len(names), 1)
        self.assertEqual(names[0], "frame000.png")
        self.assertEqual(read_png(os.path.join(self.work, names[0]))[:2], (128, 64))

    def test_reboot_restarts_the_device(self):
        mark = self.sim.mark()
        status, out, err = self.tool("reboot")
        self.assertEqual((status, err), (0, ""))
        self.sim.wait_console(BOOTED, since=mark)


if __name__ == "__main__":
    unittest.main()
