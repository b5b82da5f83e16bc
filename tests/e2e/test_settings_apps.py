"""Applications started from the host, and the System and About settings driven with the board's keys."""

import os
import subprocess
import unittest

from korvex_sim import Sim, Terminal
from test_rpc import BOOTED, CARD_MOUNTED, TOOL, TOOL_TIMEOUT, formatted_data_dir

WAIT = 20
STOPPED = r"\[Loader\] \x1b\[0mApplication stopped"


# The rows above the soft buttons: a pressed button is drawn pressed, which is no new screen yet.
CONTENT_ROWS = 52


def blank(rows):
    return all("#" not in row for row in rows)


def soft_buttons(rows):
    """Whether the left and the right soft button are drawn."""
    bar = rows[CONTENT_ROWS:]
    return any("#" in row[:40] for row in bar), any("#" in row[88:] for row in bar)


def settled(predicate):
    """A screen predicate that holds only for a screen shown on two looks in a row: the display
    controller is read while the next frame may be half written."""
    last = []

    def check(rows):
        steady = last == [rows]
        last[:] = [rows]
        return steady and predicate(rows)

    return check


def new_screen(before):
    return settled(lambda rows: rows[:CONTENT_ROWS] != before[:CONTENT_ROWS] and not blank(rows))


class SettingsAppCase(unittest.TestCase):
    """One booted board with a formatted card per test; self.rpc(...) runs the host tool."""

    def setUp(self):
        self.sim = Sim(data_dir=formatted_data_dir())
        self.sim.own_dir = True
        self.addCleanup(self.sim.close)
        self.boot()

    def boot(self):
        self.sim.wait_console(BOOTED, since=self.mark)
        self.sim.wait_console(CARD_MOUNTED, since=self.mark)
        self.usb = os.path.join(self.sim.data_dir, "usb0")
        terminal = Terminal(self.sim)
        terminal.greeting()
        terminal.close()

    mark = 0

    def reset(self):
        self.mark = self.sim.reset()
        self.boot()

    def rpc(self, *args, ok=True):
        done = subprocess.run([TOOL, self.usb, *args], capture_output=True, timeout=TOOL_TIMEOUT)
        if ok:
            self.assertEqual(done.returncode, 0, f"korvex-rpc {' '.join(args)}: {done.stderr.decode()}")
            return done.stdout.decode()
        self.assertEqual(done.returncode, 1, f"korvex-rpc {' '.join(args)} did not fail: {done.stdout.decode()}")
        return done.stderr.decode()

    def info(self):
        return dict(line.split(": ", 1) for line in self.rpc("info").splitlines())

    def close_with(self, key):
        """Presses the key that ends the running application and waits until the loader says so."""
        mark = self.sim.mark()
        self.assertEqual(self.sim.control(f"key press {key}"), "ok")
        self.sim.wait_console(STOPPED, since=mark, timeout=WAIT)
        self.assertEqual(self.rpc("app", "lock"), "unlocked\n")

    def start(self, name):
        """Starts an application from the host and returns the screen once it shows something else."""
        before = self.sim.screen()
        self.rpc("app", "start", name)
        return self.sim.wait_screen(new_screen(before), timeout=WAIT)

    def keys(self, *keys):
        """Presses the keys one after the other; each is released on the device (seen through the
        command line's key dump) and has changed the screen before the next one. Returns the
        screens (the empty screen shown between two dialogs, and a button drawn pressed, do not count
        as a change)."""
        screens = []
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            terminal.write(b"input dump\r")
            terminal.expect("Press CTRL+C to stop")
            for key in keys:
                before = self.sim.screen()
                self.assertEqual(self.sim.control(f"key press {key}"), "ok")
                terminal.expect(b"type: Release")
                screens.append(self.sim.wait_screen(new_screen(before), timeout=WAIT))
            terminal.write(b"\x03")
            terminal.expect(Terminal.PROMPT)
        return screens


class SettingsAppsTest(SettingsAppCase):

    def test_host_starts_applications_and_is_refused_while_one_runs(self):
        self.assertEqual(self.rpc("app", "lock"), "unlocked\n")
        self.assertIn("ERROR_INVALID_PARAMETERS", self.rpc("app", "start", "nope", ok=False))
        self.assertIn("ERROR_INVALID_PARAMETERS", self.rpc("app", "start", "System", "RPC 1234", ok=False))
        self.start("System")
        self.assertEqual(self.rpc("app", "lock"), "locked\n")
        self.assertIn("ERROR_APP_SYSTEM_LOCKED", self.rpc("app", "start", "About", ok=False))
        # The settings application does not attach to the session, so it takes no host commands.
        self.assertIn("ERROR_APP_NOT_RUNNING", self.rpc("app", "exit", ok=False))
        self.close_with("back")

    def test_system_settings_write_through_and_survive_reset(self):
        self.start("System")
        self.keys("down", "down", "down", "right", "up", "up", "right", "up", "right")
        values = self.info()
        self.assertEqual(values["system_locale_date"], "1")
        self.assertEqual(values["system_locale_unit"], "1")
        self.assertEqual(values["system_orient"], "1")
        self.close_with("back")

        self.reset()
        values = self.info()
        self.assertEqual((values["system_locale_date"], values["system_locale_unit"], values["system_orient"]),
                         ("1", "1", "1"))
        # Left-handed, the keys are turned with the screen: up moves down the list, left steps right.
        self.start("System")
        self.keys("up", "up", "up", "left", "down", "down", "down", "right")
        values = self.info()
        self.assertEqual(values["system_locale_date"], "2", "the list did not open at the stored format")
        self.assertEqual(values["system_orient"], "0")
        self.close_with("back")

    def test_about_pages_to_the_last_screen_and_back_to_the_first(self):
        first = self.start("About")
        self.assertEqual(soft_buttons(first), (False, True))
        self.keys(*["right"] * 10)
        self.sim.wait_screen(settled(lambda rows: soft_buttons(rows) == (True, False)), timeout=WAIT)
        self.keys(*["left"] * 10)
        self.sim.wait_screen(settled(lambda rows: soft_buttons(rows) == (False, True)), timeout=WAIT)
        self.close_with("back")

if __name__ == "__main__":
    unittest.main()
