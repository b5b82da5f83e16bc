"""The applications browser: leaving it without starting anything gives the home screen back."""

import unittest

from korvex_sim import Sim, Terminal

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
UNLOADED = r"\[AnimationManager\] \x1b\[0mUnload animation"
LOADED = r"\[AnimationManager\] \x1b\[0mLoad animation"
QUEUE_EMPTY = r"\[Loader\] \x1b\[0mLaunch queue empty"


class AppsBrowserTest(unittest.TestCase):
    def test_leaving_the_browser_resumes_the_home_screen(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.wait_console(CARD_MOUNTED)
            mark = sim.mark()
            with Terminal(sim) as terminal:
                terminal.greeting()
                terminal.run("loader open Apps")
            # The home screen stalls its animation for the start; the browser covers the status bar.
            sim.wait_console(UNLOADED, since=mark)
            sim.wait_screen(lambda rows: "#" not in "".join(rows[:11]))
            mark = sim.mark()
            self.assertEqual(sim.control("key press back"), "ok")
            sim.wait_console(QUEUE_EMPTY, since=mark)
            sim.wait_console(LOADED, since=mark)


if __name__ == "__main__":
    unittest.main()
