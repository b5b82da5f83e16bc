"""The applications browser through the main menu: opened with keys, it lists the packages and scripts
in /ext/apps, a script or package that cannot be started gives the loader's error dialog, and Back
closes the browser again."""

import shutil
import tempfile
import unittest

from korvex_sim import Sim, make_card

SETTINGS_LOADED = r"Loading \"/int/\.desktop\.settings\""
CARD_MOUNTED = r"\[Storage\] (\x1b\[0m)?SD card mount"
# Icon rows (x 2..11) as the browser draws them: the second pixel row of the folder icon, the first
# of the script icon and of the default file icon.
DIR_ICON_ROW1 = "####......"
SCRIPT_ICON_ROW0 = "#######..."
FILE_ICON_ROW0 = ".#####...."


def longest_run(row):
    best = current = 0
    for pixel in row:
        current = current + 1 if pixel == "#" else 0
        best = max(best, current)
    return best


def menu_shown(rows):
    """The frame around the middle row of the main menu: its top edge at y 21."""
    return longest_run(rows[21]) >= 110


def browser_row_y(row):
    return 4 + 12 * row


def browser_shown(rows):
    """The applications list: ". ." selected (a row-wide box from y 3), then the folder, the script
    and the package with their icons."""
    return (longest_run(rows[3]) >= 120
            and rows[browser_row_y(1) + 1][2:12] == DIR_ICON_ROW1
            and rows[browser_row_y(2)][2:12] == SCRIPT_ICON_ROW0
            and rows[browser_row_y(3)][2:12] == FILE_ICON_ROW0)


def row_selected(row):
    """The list row `row` drawn selected: a row-wide box from its top line."""
    return lambda rows: longest_run(rows[browser_row_y(row) - 1]) >= 120


def error_shown(rows):
    """An error dialog: its header at the top and no list row selected (the loading view that the
    browser leaves behind while a start is tried has nothing at the top)."""
    return "#" in "".join(rows[0:10]) and not any(row_selected(row)(rows) for row in range(5))


def package_selected(rows):
    """The package row (the fourth) drawn selected: a box from y 39, its icon in white."""
    y = browser_row_y(3)
    inverted = "".join("." if pixel == "#" else "#" for pixel in FILE_ICON_ROW0)
    return longest_run(rows[y - 1]) >= 120 and rows[y][2:12] == inverted


def card_with_apps():
    """A data folder whose card holds /ext/apps with a folder, a script, a package, a text file and
    an assets folder (the last two are not listed)."""
    data_dir = tempfile.mkdtemp(prefix="korvex-e2e-apps-")
    make_card(data_dir, {"apps/Tools": None, "apps/assets": None, "apps/hello.js": b"print('hi');\n",
                         "apps/tool.kap": b"not a package", "apps/readme.txt": b"text\n"})
    return data_dir


class AppsMenuTest(unittest.TestCase):
    def press_until(self, sim, key, predicate, attempts=10):
        """A key pressed while the home screen is still busy may be dropped, so it is pressed again
        until the screen shows what it opens."""
        for _ in range(attempts):
            self.assertEqual(sim.control(f"key press {key}"), "ok")
            try:
                return sim.wait_screen(predicate, timeout=3)
            except AssertionError:
                continue
        self.fail(f"pressing {key} never led to the expected screen; it shows:\n" + "\n".join(sim.screen()))

    def test_apps_browser_from_the_main_menu(self):
        data_dir = card_with_apps()
        self.addCleanup(shutil.rmtree, data_dir, ignore_errors=True)
        with Sim(data_dir=data_dir) as sim:
            mounted = sim.wait_console(CARD_MOUNTED)
            sim.wait_console(SETTINGS_LOADED, since=mounted.end())
            self.press_until(sim, "ok", menu_shown)
            # The menu ends with "Settings", then "Apps": Up from the first entry wraps to the last.
            self.assertEqual(sim.control("key press up"), "ok")
            self.assertEqual(sim.control("key press ok"), "ok")
            sim.wait_screen(browser_shown)

            for row in (1, 2):
                self.press_until(sim, "down", row_selected(row), attempts=1)
            # A script goes to the script runner, which this firmware does not have.
            mark = sim.mark()
            self.assertEqual(sim.control("key press ok"), "ok")
            sim.wait_console(r'Status \[2\]: Application "JS Runner" not found', since=mark)
            sim.wait_screen(error_shown)
            self.assertEqual(sim.control("key press back"), "ok")
            sim.wait_screen(row_selected(2))

            self.press_until(sim, "down", package_selected, attempts=1)
            mark = sim.mark()
            self.assertEqual(sim.control("key press ok"), "ok")
            sim.wait_console(r"Status \[3\]: Preload failed, /ext/apps/tool\.kap: Invalid file", since=mark)
            sim.wait_screen(error_shown)

            # Back leaves the error dialog; the browser comes back on the package it was on.
            self.assertEqual(sim.control("key press back"), "ok")
            sim.wait_screen(package_selected)
            self.assertEqual(sim.control("key press back"), "ok")
            sim.wait_screen(menu_shown)
            self.assertEqual(sim.control("key press back"), "ok")
            sim.wait_screen(lambda rows: not menu_shown(rows))


if __name__ == "__main__":
    unittest.main()
