"""korvex-sim as a program: its options, the data folder it refuses, its lock against a second
simulator, the endpoints it leaves behind (none), its readiness line and its control socket's
answers to malformed numbers, `help` and `idle`."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
import urllib.request

from korvex_sim import DEFAULT_TIMEOUT, SIM, Sim

READY = r"korvex-sim: ready: (web view http://127\.0\.0\.1:(\d+)/, )?control socket (.+)/control\.sock"


def run_sim(*args, timeout=DEFAULT_TIMEOUT):
    """Runs korvex-sim to its end (it must end by itself); returns (status, stdout, stderr)."""
    done = subprocess.run([SIM, *args], capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class OptionsTest(unittest.TestCase):
    def test_help_is_on_stdout_with_one_line_per_option(self):
        status, out, err = run_sim("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("usage: korvex-sim "))
        for option in ("--data DIR", "--web PORT", "--tui", "--headless", "--hold KEYS", "--help"):
            self.assertEqual(len([line for line in out.splitlines() if option in line]), 1, option)

    def test_a_wrong_option_is_named_on_stderr(self):
        for args, named in [(("--bogus",), "--bogus"), (("--web", "70000"), "70000"), (("--data",), "--data"),
                            (("extra",), "extra")]:
            with self.subTest(args=args):
                status, out, err = run_sim(*args)
                self.assertEqual(status, 1)
                self.assertIn(named, err)
                self.assertIn("--help", err)


class DataFolderTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="korvex-e2e-setup-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def test_a_folder_it_cannot_use_is_refused(self):
        blocker = os.path.join(self.root, "a-file")
        with open(blocker, "w") as out:
            out.write("not a folder\n")
        for data, named in [(blocker, "is not a folder"), (os.path.join(blocker, "below"), "a-file")]:
            with self.subTest(data=data):
                status, out, err = run_sim("--headless", "--data", data)
                self.assertEqual(status, 1)
                self.assertIn(named, err)
        self.assertEqual(sorted(os.listdir(self.root)), ["a-file"])

    def test_missing_parents_are_made(self):
        data = os.path.join(self.root, "one", "two", "three")
        with Sim(data_dir=data) as sim:
            self.assertEqual(sim.control("ping"), "ok")
            self.assertEqual(sim.quit(), 0)

    def test_a_second_simulator_on_the_folder_is_refused_with_the_holders_pid(self):
        with Sim(data_dir=self.root) as first:
            self.assertEqual(first.control("ping"), "ok")
            status, out, err = run_sim("--headless", "--data", self.root)
            self.assertEqual(status, 1)
            self.assertIn(f"in use by another korvex-sim (pid {first.proc.pid})", err)
            # The first one keeps its socket and runs on.
            self.assertEqual(first.control("ping"), "ok")
            # A reset re-executes the holder, which keeps the folder.
            first.reset()
            first.wait_console(READY)
            self.assertEqual(run_sim("--headless", "--data", self.root)[0], 1)
            self.assertEqual(first.quit(), 0)
        with Sim(data_dir=self.root) as second:
            self.assertEqual(second.control("ping"), "ok")

    def test_endpoints_are_removed_at_exit(self):
        with Sim(data_dir=self.root) as sim:
            sim.wait_console(READY)
            # The ready line comes once the command line is up.
            for endpoint in ("control.sock", "usb0"):
                self.assertTrue(os.path.lexists(os.path.join(self.root, endpoint)), endpoint)
            self.assertEqual(sim.quit(), 0)
        left = [name for name in ("control.sock", "usb0", "usb1", "usart", "lpuart")
                if os.path.lexists(os.path.join(self.root, name))]
        self.assertEqual(left, [])

    def test_an_unreadable_board_profile_is_kept_and_refused(self):
        profile = os.path.join(self.root, "board.json")
        for text in ['{"otp": {"version": 2,', '[1, 2]', '{"uid": "not hex"}']:
            with self.subTest(text=text):
                with open(profile, "w") as out:
                    out.write(text)
                status, out, err = run_sim("--headless", "--data", self.root)
                self.assertEqual(status, 1)
                self.assertIn("board.json", err)
                with open(profile) as kept:
                    self.assertEqual(kept.read(), text)

    def test_a_fresh_folder_gets_a_default_profile(self):
        with Sim(data_dir=self.root) as sim:
            sim.wait_console(READY)
            self.assertEqual(sim.quit(), 0)
        with open(os.path.join(self.root, "board.json")) as profile:
            self.assertIn('"otp"', profile.read())


class ReadinessTest(unittest.TestCase):
    def test_the_web_view_takes_the_next_free_port_and_the_ready_line_names_it(self):
        sims = []
        for _ in range(2):
            sim = Sim(web="default")
            sims.append(sim)
            self.addCleanup(sim.close)
        ports = []
        for sim in sims:
            ready = sim.wait_console(READY)
            self.assertTrue(ready.group(1), "no web address in: " + ready.group(0))
            ports.append(int(ready.group(2)))
            self.assertEqual(ready.group(3), sim.data_dir)
            with urllib.request.urlopen(f"http://127.0.0.1:{ports[-1]}/state", timeout=DEFAULT_TIMEOUT) as page:
                self.assertEqual(page.status, 200)
        self.assertNotEqual(ports[0], ports[1])
        for port in ports:
            self.assertTrue(8740 <= port < 8760, port)


class ControlSocketTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim()
        cls.sim.wait_console(READY)

    @classmethod
    def tearDownClass(cls):
        cls.sim.close()

    def test_out_of_range_numbers_are_refused(self):
        for line in ["warp 9999999999", "warp 4294967296", "warp -1", "key press up 9999999999",
                     "key press up 60001", "key press up 1x", "idle 9999999999", "rtc 20", "rtc 0 0x100000000",
                     "rtc 0 -1", "pin PA16", "pin PA99999999999"]:
            with self.subTest(line=line):
                self.assertTrue(self.sim.control(line).startswith("err "), line)
        self.assertEqual(self.sim.control("state"), "ok running")

    def test_help_lists_every_command(self):
        lines = self.sim.control("help", multiline=True)[1:]
        names = {line.split()[0].rstrip(":") for line in lines}
        for command in ("help", "ping", "state", "idle", "key", "screen", "card", "usb", "battery", "led", "trace",
                        "warp", "pin", "rtc", "fault", "reset", "quit", "speaker", "vibro"):
            self.assertIn(command, names)
        self.assertIn("help", self.sim.control("nonsense"))

    def test_idle_answers_once_a_key_is_taken_and_drawn(self):
        self.sim.wait_console(r"Select '\w+' animation")
        self.sim.idle()

        def menu_shown(rows):
            # The frame around the menu's selected item, across the screen at y 21.
            return rows[21].count("#") >= 110

        self.assertFalse(menu_shown(self.sim.screen()))
        # No waiting for the picture: it has been drawn by the time idle answers.
        for key, shown in [("ok", True), ("back", False), ("ok", True), ("back", False)]:
            with self.subTest(key=key):
                self.sim.press(key)
                self.assertEqual(menu_shown(self.sim.screen()), shown)


class BatteryModelTest(unittest.TestCase):
    def test_what_is_not_given_follows_what_is(self):
        with Sim() as sim:
            sim.wait_console(READY)
            # (command, expected fields of the answer)
            for line, expected in [
                ("battery charge=4 usb=0", {"charge": 4, "voltage": 3311, "current": -30, "usb": 0}),
                ("battery charge=50", {"voltage": 3725, "current": -30}),
                ("battery usb=1", {"voltage": 3725, "current": 500, "usb": 1}),
                ("battery charge=100 voltage=4100 current=0", {"voltage": 4100, "current": 0}),
                ("battery usb=0 current=-200", {"current": -200, "usb": 0}),
            ]:
                with self.subTest(line=line):
                    reply = sim.control(line)
                    fields = dict(item.split("=") for item in reply.split()[1:])
                    for key, value in expected.items():
                        self.assertEqual(int(fields[key]), value, reply)

    def test_a_trace_gives_the_last_changes_when_asked(self):
        with Sim() as sim:
            sim.wait_console(READY)
            sim.control("trace led")
            sim.control("battery usb=0")
            sim.control("battery usb=1")
            sim.idle()
            sim.control("warp 2000")
            everything = sim.control("trace led", multiline=True)[1:]
            self.assertGreater(len(everything), 1)
            sim.control("battery usb=0")
            sim.idle()
            sim.control("warp 2000")
            self.assertEqual(len(sim.control("trace led 1", multiline=True)[1:]), 1)
            self.assertEqual(sim.control("trace led 0"), "err usage: trace CHANNEL [LAST]")


class IdleWhenHaltedTest(unittest.TestCase):
    def test_idle_refuses_on_a_halted_core(self):
        with Sim() as sim:
            sim.wait_console(READY)
            self.assertEqual(sim.control("fault hardfault"), "ok")
            sim.wait_console(r"System halted")
            self.assertEqual(sim.control("idle 10000"), "err halted")
            self.assertEqual(sim.control("state"), "ok halted")


if __name__ == "__main__":
    unittest.main()
