"""Every settings application, opened and closed from the command line with heap tracking on,
gives back all it allocated: the thread's allocation balance is 0 when it ends."""

import re
import unittest

from korvex_sim import Sim, Terminal

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
STOPPED = r"\[Loader\] \x1b\[0mApplication stopped"


class SettingsAppsLeakTest(unittest.TestCase):
    def test_settings_applications_leave_no_allocation_behind(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.wait_console(CARD_MOUNTED)
            with Terminal(sim) as terminal:
                terminal.greeting()
                terminal.run("sysctl heap_track main")
                listing = terminal.run("loader list").decode().split("Settings:")[1]
                names = [line.strip() for line in listing.splitlines() if line.strip()]
                self.assertTrue(names)
                for name in names:
                    with self.subTest(app=name):
                        mark = sim.mark()
                        opened = terminal.run(f'loader open "{name}"').decode()
                        self.assertNotIn("not found", opened)
                        sim.wait_console(re.escape(f"[Loader] \x1b[0mStarting {name}"), since=mark)
                        self.close(sim, terminal, mark)
                        balance = re.escape(name) + r" allocation balance: (\d+)"
                        sim.wait_console(balance, since=mark)
                        self.assertEqual(re.search(balance, sim.console[mark:]).group(1), "0")

    def close(self, sim, terminal, mark):
        """`loader close`, or Back until it has gone for an application that leaves only by its keys."""
        if "was closed" in terminal.run("loader close").decode():
            sim.wait_console(STOPPED, since=mark)
            return
        for _ in range(10):
            self.assertEqual(sim.control("key press back"), "ok")
            try:
                sim.wait_console(STOPPED, timeout=1, since=mark)
                return
            except AssertionError:
                pass
        self.fail("the application never closed")

if __name__ == "__main__":
    unittest.main()
