"""The command line on the board's USB serial channel, driven as a terminal program drives it."""

import json
import os
import random
import re
import time
import unittest

from korvex_sim import Sim, Terminal

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
PROMPT = Terminal.PROMPT
LEFT, RIGHT, UP, DOWN, HOME, END = b"\x1b[D", b"\x1b[C", b"\x1b[A", b"\x1b[B", b"\x1b[H", b"\x1b[F"
CTRL_LEFT, CTRL_C, CTRL_W, BACKSPACE, DEL = b"\x1b[1;5D", b"\x03", b"\x17", b"\x08", b"\x7f"


def not_found(name):
    return b"\x1b[31mcould not find command `" + name + b"`, try `help`\x1b[0m"


def help_names(output):
    """Command names of the help listing, each in a 30-column cell."""
    body = output.split(b"Available commands:\r\n\x1b[32m", 1)[1].split(b"\x1b[0m", 1)[0]
    names = set()
    for row in body.split(b"\r\n"):
        for start in range(0, len(row), 30):
            cell = row[start:start + 30]
            if cell.strip():
                names.add(cell.strip().decode())
    return names


class CliSession(unittest.TestCase):
    """One booted board per test; `self.terminal` is a terminal session opened on it."""

    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.close)
        self.sim.wait_console(BOOTED)
        self.terminal = self.open()

    def open(self):
        terminal = Terminal(self.sim)
        self.addCleanup(terminal.__exit__)
        return terminal

    def reopen(self):
        self.terminal.close()
        self.terminal = self.open()
        return self.terminal.greeting()


class SessionTest(CliSession):
    def test_greeting_and_prompt_on_open_and_on_every_reopen(self):
        for session in range(3):
            greeting = self.terminal.greeting() if session == 0 else self.reopen()
            self.assertTrue(greeting.startswith(b"\x1b[38;2;255;130;0m"), greeting[:80])
            self.assertIn(b"\x1b[97mWelcome to the Korvex Lite Command Line Interface!\r\n", greeting)
            self.assertIn(b"Run `help` or `?` to list available commands\r\n\r\n\x1b[0m", greeting)
            self.assertRegex(greeting, rb"Firmware version: \S+ \S+ \(\w+(-dirty)? built on \S+\)\r\n\r\n>: $")
            self.assertRegex(self.terminal.run("uptime"), rb"^Uptime: \d+h\d+m\d+s$")

    def test_terminal_closed_and_reopened_at_once_gets_a_new_session(self):
        # No waiting for the host to see the close: the next open must still be a new session.
        self.terminal.greeting()
        for _ in range(20):
            self.terminal.close(wait_dtr_off=False)
            self.terminal = self.open()
            self.assertTrue(self.terminal.greeting().endswith(PROMPT))

    def test_cable_pulled_and_put_back_at_once_gets_a_new_session(self):
        self.terminal.greeting()
        for _ in range(10):
            self.assertEqual(self.sim.control("usb unplug"), "ok")
            self.assertEqual(self.sim.control("usb plug"), "ok")
            self.terminal.wait_hang_up()
            self.terminal.close(wait_dtr_off=False)
            self.terminal = self.open()
            self.assertTrue(self.terminal.greeting().endswith(PROMPT))

    def test_help_lists_the_main_and_shell_commands(self):
        self.terminal.greeting()
        output = self.terminal.run("help")
        self.assertEqual(self.terminal.run("?"), output)
        expected = {"help", "?", "exit", "!", "info", "device_info", "uptime", "date", "log", "sysctl", "top",
                    "free", "free_blocks", "echo", "sleep", "gpio"}
        self.assertLessEqual(expected, help_names(output))
        rows = output.split(b"\x1b[32m", 1)[1].split(b"\x1b[0m", 1)[0].split(b"\r\n")
        self.assertTrue(all(len(row) in (30, 60, 90) for row in rows if row), rows)

    def test_device_information_shows_the_board_identity(self):
        self.terminal.greeting()
        pairs = dict(re.findall(rb"(\S+) *: (.*?)\r\n", self.terminal.run("device_info")))
        with open(os.path.join(self.sim.data_dir, "board.json"), encoding="utf-8") as profile:
            otp = json.load(profile)["otp"]
        self.assertEqual(pairs[b"hardware_model"], b"Korvex Lite")
        self.assertEqual(pairs[b"hardware_name"], otp["name"].encode())
        self.assertEqual(pairs[b"hardware_otp_ver"], str(otp["version"]).encode())
        self.assertEqual(pairs[b"hardware_ver"], str(otp["board_version"]).encode())
        self.assertEqual(pairs[b"hardware_region"], str(otp["region"]).encode())
        self.assertEqual(pairs[b"hardware_timestamp"], str(otp["timestamp"]).encode())
        tree = dict(re.findall(rb"(\S+) *: (.*?)\r\n", self.terminal.run("info device")))
        self.assertEqual(tree[b"hardware.region.builtin"], pairs[b"hardware_region"])
        self.assertEqual(tree[b"format.major"], b"3")

    def test_power_information_follows_the_battery(self):
        if not re.search(r"\[ZarnHalPower\] \x1b\[0mInit OK", self.sim.console):
            self.skipTest("the power devices are not started on this build")
        self.terminal.greeting()
        self.assertTrue(self.sim.control("battery charge=57 voltage=3850 current=-120 temp=25").startswith("ok"))
        pairs = dict(re.findall(rb"(\S+) *: (.*?)\r\n", self.terminal.run("info power")))
        self.assertEqual(pairs[b"format.major"], b"2")
        self.assertEqual(pairs[b"charge.level"], b"57")
        self.assertEqual(pairs[b"battery.voltage"], b"3850")
        self.assertEqual(pairs[b"battery.current"], b"-120")
        self.assertEqual(pairs[b"battery.temp"], b"25")
        self.assertIn(b"capacity.design", pairs)
        self.assertRegex(self.terminal.run("info power_debug"), rb"^charger\.reg00 +: 0x[0-9A-F]{2}\r\n")

    def test_i2c_scan_shows_the_header_bus_as_a_table(self):
        if not re.search(r"\[ZarnHalI2c\] \x1b\[0mInit OK", self.sim.console):
            self.skipTest("the header's I2C bus is not started on this build")
        self.terminal.greeting()
        lines = self.terminal.run("i2c").split(b"\r\n")
        self.assertEqual(lines[:5], [b"Scanning external i2c on PC0(SCL)/PC1(SDA)", b"Clock: 100khz, 7bit address", b"",
                                     b"  | 0 1 2 3 4 5 6 7 8 9 A B C D E F", b"--+--------------------------------"])
        self.assertEqual(len(lines), 14, lines)
        for row, line in enumerate(lines[5:13]):
            self.assertRegex(line, rb"^%x \| ([#-] ){16}$" % row)
        self.assertEqual(lines[13], b"")

    def test_closing_while_log_runs_ends_the_command(self):
        self.terminal.greeting()
        self.terminal.write("log\r")
        self.terminal.expect("Press CTRL+C to stop...")
        self.reopen()
        screen = self.terminal.run("top 0").decode()
        # Rows after the three header lines; the name is the second column, 20 wide.
        names = [row[18:38].strip() for row in screen.split("\r\n")[3:] if len(row) > 38]
        self.assertNotIn("log", names)
        self.assertEqual(names.count("CliShell"), 1, screen)
        self.assertIn("top", names)

    def test_free_heap_after_fifty_sessions_equals_the_first_reading(self):
        def free_heap():
            return re.search(rb"Free heap size: (\d+)\r\n", self.terminal.run("free")).group(1)

        def steady_free_heap():
            # The services load their files after the card mounts, at their own pace; the heap has
            # no event for being done, so it is read until two readings a moment apart agree.
            deadline = time.monotonic() + 20
            reading = free_heap()
            while time.monotonic() < deadline:
                time.sleep(0.3)
                again = free_heap()
                if again == reading:
                    return reading
                reading = again
            self.fail("the free heap never settled")

        self.terminal.greeting()
        self.sim.wait_console(r"\[Storage\] \x1b\[0mSD card mount")
        # One session first, so that what the first session sets up once is already there.
        self.reopen()
        first = steady_free_heap()
        for _ in range(50):
            self.reopen()
        # A block kept by every session would show as fifty blocks (at least 800 bytes); the idle
        # services' own timers move the heap by a few small blocks at any moment.
        self.assertLess(abs(int(steady_free_heap()) - int(first)), 256)

    def test_reply_of_a_full_packet_ends_with_an_empty_packet(self):
        self.terminal.greeting()
        self.terminal.write("echo\r")
        self.terminal.expect(b"echo\r\n")
        start = len(self.sim.usb_trace())
        block = bytes(range(0x40, 0x80))
        self.terminal.write(block)
        self.assertEqual(self.terminal.expect(block), block)
        full = self.sim.wait_usb_trace("in 0x82 64", start)
        self.assertEqual(self.sim.wait_usb_trace("in 0x82 0", full), full + 1)
        self.terminal.write(CTRL_C)
        self.terminal.expect(PROMPT)

    def test_unplugging_drops_the_port_and_plugging_restores_it(self):
        self.terminal.greeting()
        start = len(self.sim.usb_trace())
        self.assertEqual(self.sim.control("usb unplug"), "ok")
        self.terminal.wait_hang_up()
        self.terminal.close(wait_dtr_off=False)
        # The cable goes back in once the board's host has let go of the device, as a hand is slower.
        self.sim.wait_usb_trace("detach", start)
        self.assertEqual(self.sim.control("usb plug"), "ok")
        self.terminal = self.open()
        self.assertTrue(self.terminal.greeting().startswith(b"\x1b[38;2;255;130;0m"))
        self.assertRegex(self.terminal.run("uptime"), rb"^Uptime: ")


class EditingTest(CliSession):
    def setUp(self):
        super().setUp()
        self.terminal.greeting()

    def enter(self, keys):
        """Types `keys` and Enter; returns the first word of the line the shell ran (none of the
        words used names a command)."""
        self.terminal.write(keys + b"\r")
        output = self.terminal.expect(re.compile(rb"could not find command `.*?`, try `help`\x1b\[0m" + re.escape(PROMPT), re.DOTALL))
        return re.search(rb"could not find command `(.*?)`, try", output, re.DOTALL).group(1)

    def test_keys_edit_the_line(self):
        cases = [
            (b"abd" + LEFT + b"c", b"abcd"),
            (b"abx" + BACKSPACE, b"ab"),
            (b"abx" + DEL, b"ab"),
            (b"ab" + LEFT + LEFT + BACKSPACE + b"z", b"zab"),
            (b"xyz" + HOME + b"w", b"wxyz"),
            (b"xy" + HOME + END + b"z", b"xyz"),
            (b"ac" + LEFT + LEFT + RIGHT + b"b", b"abc"),
            (b"one_two-three" + CTRL_W, b"one_two-"),
            (b"ab-cd" + CTRL_LEFT + b"X", b"ab-Xcd"),
            (b"gone" + CTRL_C + b"kept", b"kept"),
        ]
        for keys, ran in cases:
            with self.subTest(keys=keys):
                self.assertEqual(self.enter(keys), ran)

    def test_history_walks_up_and_down_and_keeps_one_copy(self):
        for name in (b"first", b"second", b"third"):
            self.enter(name)
        # A command run again from the history moves to the front instead of being added twice.
        steps = [
            (UP, b"third"),  # third, second, first
            (UP * 3, b"first"),  # first, third, second
            (UP * 3, b"second"),  # second, first, third
            (UP * 3 + DOWN, b"first"),  # first, second, third
            (UP * 20 + b"x", b"thirdx"),  # the walk stops at the oldest; editing copies the entry
        ]
        for keys, ran in steps:
            self.assertEqual(self.enter(keys), ran, keys)

    def test_tab_completes_the_command_word(self):
        # A single match is put in at once.
        self.terminal.write(b"upt\t\r")
        self.assertRegex(self.terminal.expect(PROMPT), rb"\x1b\[4Guptime\x1b\[0K.*\r\nUptime: \d+h")
        # Several matches open the menu on the first; Tab moves on, Enter takes it, Enter runs it.
        self.terminal.write(b"free\t\t\r\r")
        output = self.terminal.expect(PROMPT)
        self.assertIn(b"\x1b[7mfree" + b" " * 26 + b"\x1b[0m", output)
        self.assertRegex(output, rb"\x1b\[4Gfree_blocks\x1b\[0K.*\r\nA 0x[0-9a-f]+ S \d+\r\n")
        # Only the command word completes.
        for line in (b"zzz\t", b"date 20\t"):
            with self.subTest(line=line):
                self.terminal.write(line)
                self.terminal.expect(b"\x1b[31mno completions\x1b[0m")
                self.terminal.write(CTRL_C)
                self.terminal.expect(b"^C" + PROMPT)


class DateTest(CliSession):
    def test_date_is_set_read_back_and_checked(self):
        self.terminal.greeting()
        # The clock is read back right after it is set; it may have ticked on meanwhile.
        self.assertRegex(self.terminal.run("date 2024-05-01 10:00:00 3"), rb"^New datetime is: 2024-05-01 10:00:0\d 3$")
        self.assertRegex(self.terminal.run("date"), rb"^2024-05-01 10:00:\d\d 3$")
        cases = [
            ("date 1999-01-01 00:00:00 1", b"Invalid datetime data"),
            ("date 2024-01-01 00:00:00 0", b"Invalid datetime data"),
            ("date 2024-00-10 00:00:00 1", b"Invalid datetime data"),
            ("date 2024-01-10 23:59:60 1", b"Invalid datetime data"),
            ("date 2024-01-01", b"Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 3 2024-01-01"),
            ("date tomorrow", b"Invalid datetime format, use `%Y-%m-%d %H:%M:%S %u`. sscanf 0 tomorrow"),
        ]
        for line, reply in cases:
            with self.subTest(line=line):
                self.assertEqual(self.terminal.run(line), reply)
        self.assertRegex(self.terminal.run("date"), rb"^2024-05-01 10:00:\d\d 3$", "refused dates change nothing")
        # Days are checked against 1..31 only; the clock carries the 30th of February on.
        self.assertRegex(self.terminal.run("date 2024-02-30 12:00:00 5"), rb"^New datetime is: 2024-03-01 12:00:0\d 5$")


class RobustnessTest(CliSession):
    def setUp(self):
        super().setUp()
        self.terminal.greeting()

    def assert_usable(self):
        self.assertRegex(self.terminal.run("uptime"), rb"^Uptime: \d+h\d+m\d+s$")

    def test_over_long_line_is_cut_and_the_shell_goes_on(self):
        self.terminal.write(b"a" * 5000 + b"\r")
        output = self.terminal.expect(PROMPT)
        self.assertIn(not_found(b"a" * 1024), output)
        self.assertIn(b"\x07", output)
        self.assert_usable()

    def test_binary_garbage_leaves_the_shell_usable(self):
        garbage = bytes(random.Random(7).randrange(256) for _ in range(4096))
        self.terminal.write(garbage)
        # Whatever state the garbage left (an open completion menu, a started escape sequence, a
        # half-typed line), two letters end any sequence and Ctrl+C clears the line.
        self.terminal.write(b"ZZ" + CTRL_C + b"after_garbage\r")
        self.terminal.expect(not_found(b"after_garbage") + PROMPT)
        self.assert_usable()

    def test_half_escape_sequences_leave_the_shell_usable(self):
        for half in (b"\x1b", b"\x1b[", b"\x1b[1", b"\x1b[1;", b"\x1b[1;5", b"\x1b[9"):
            with self.subTest(half=half):
                self.terminal.write(b"ab" + half + b"ZZ" + CTRL_C)
                self.terminal.expect(b"^C" + PROMPT)
                self.assert_usable()


class ApplicationLockTest(CliSession):
    REFUSAL = b"\x1b[31mthis command cannot be run while an application is open\x1b[0m"
    STOPPED = r"\[Loader\] \x1b\[0mApplication stopped"

    def test_commands_that_are_not_parallel_safe_wait_until_no_application_is_open(self):
        self.terminal.greeting()
        mark = self.sim.mark()
        self.assertEqual(self.terminal.run("loader open About"), b"")
        self.sim.wait_console(r"\[Loader\] \x1b\[0mStarting About", since=mark)
        self.assertEqual(self.terminal.run("vibro 1"), self.REFUSAL)
        self.assertEqual(self.sim.control("vibro"), "ok off")
        self.assertIn(b"Free heap size:", self.terminal.run("free"), "parallel-safe commands still run")

        mark = self.sim.mark()
        if b"was closed" not in self.terminal.run("loader close"):
            self.assertEqual(self.sim.control("key press back"), "ok")
        self.sim.wait_console(self.STOPPED, since=mark)
        self.assertEqual(self.terminal.run("vibro 1"), b"")
        self.assertEqual(self.sim.control("vibro"), "ok on")
        self.assertEqual(self.terminal.run("vibro 0"), b"")


class InputCommandTest(CliSession):
    def test_dump_shows_a_key_pressed_on_the_board(self):
        self.terminal.greeting()
        if "input" not in help_names(self.terminal.run("help")):
            self.skipTest("the input service is not started on this build")
        self.terminal.write("input dump\r")
        self.terminal.expect("Press CTRL+C to stop\r\n")
        self.assertEqual(self.sim.control("key press ok"), "ok")
        events = self.terminal.expect(b"key: OK type: Release\r\n")
        self.assertEqual(re.findall(rb"key: (\w+) type: (\w+)", events),
                         [(b"OK", b"Press"), (b"OK", b"Short"), (b"OK", b"Release")])
        self.terminal.write(CTRL_C)
        self.terminal.expect(PROMPT)


if __name__ == "__main__":
    unittest.main()
