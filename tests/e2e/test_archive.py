"""Archive driven with the board's keys from the home screen: tabs over the folders mtools filled,
pinning, moving favourites, renaming and deleting seen by mtools, and settings pinned from the
settings menu that start from Favorites."""

import os
import tempfile
import unittest

from korvex_sim import Sim, Terminal, make_card, mtools
from test_packages import EXAMPLES, HELLO_ICON, icon_at, package
from test_settings_apps import STOPPED, WAIT, SettingsAppCase, settled
from test_storage import partition_offset

FILES = {
    "nfc/alpha.nfc": "Filetype: NFC\n",
    "nfc/beta.nfc": "Filetype: NFC\n",
    "nfc/gamma.nfc": "Filetype: NFC\n",
    "badusb/hello.txt": "STRING hi\n",
    "notes.txt": "plain\n",
    "subghz/old/gate.sub": "Filetype: SubGhz\n",
    "apps/Scripts/blink.js": "print('hi');\n",
}
# Beside the script, the example package (built with the firmware).
PACKAGE = "apps/Scripts/hello.kap"
FAVORITES = "/ext/favorites.txt"


def rows_listed(rows):
    """List rows that show an entry: ink in the icon column of each 12-row band from row 16."""
    return sum(1 for band in range(4) if any("#" in row[2:12] for row in rows[16 + 12 * band:26 + 12 * band]))


def menu_open(rows):
    """The file menu's frame: its left edge at column 70 from row 17 down."""
    return all(row[70] == "#" for row in rows[18:60])


def archive_shown(rows):
    """The tab bar: the shadow lines under the title box and under the arrows box."""
    return rows[11][1:50] == "#" * 49 and rows[11][108:127] == "#" * 19


class ArchiveTest(SettingsAppCase):
    """A board whose card holds FILES, made by mkfs.fat and mtools."""

    def setUp(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-archive-")
        self.image = make_card(data_dir, {**FILES, PACKAGE: package(EXAMPLES, "hello.kap")})
        self.sim = Sim(data_dir=data_dir)
        self.sim.own_dir = True
        self.addCleanup(self.sim.close)
        self.boot()

    def read(self, path):
        listing = self.rpc("ls", os.path.dirname(path))
        if os.path.basename(path) not in listing:
            return None
        return self.rpc("read", path, "-")

    def favorites(self):
        return (self.read(FAVORITES) or "").splitlines()

    def card_listing(self, folder):
        """The folder as mtools sees it, once the board has quit."""
        offset = partition_offset(self.image)
        return mtools("mdir", self.image, offset, "-b", "::/" + folder).decode()

    def press(self, *keys):
        """Presses the keys one after the other, each taken by the firmware before the next (for
        screens where a key may change only the soft-button rows)."""
        for key in keys:
            self.assertEqual(self.sim.control(f"key press {key}"), "ok")
            self.assertEqual(self.sim.control("idle"), "ok")

    def open_archive(self):
        """Down on the home screen, pressed again while the home screen still ignores keys (just
        after it came back from another screen)."""
        for _ in range(10):
            self.assertEqual(self.sim.control("key press down"), "ok")
            try:
                return self.sim.wait_screen(settled(archive_shown), timeout=1.0)
            except AssertionError:
                pass
        return self.sim.wait_screen(settled(archive_shown), timeout=WAIT)

    def wait_rows(self, count):
        return self.sim.wait_screen(settled(lambda rows: rows_listed(rows) == count), timeout=WAIT)

    def test_tabs_show_their_folders_and_skip_the_missing_ones(self):
        self.assertTrue(archive_shown(self.open_archive()))
        # No favourites: Sub-GHz is the first tab, with its one folder.
        self.wait_rows(1)
        self.keys("right")
        # RFID LF has no folder; NFC lists its three files.
        self.wait_rows(3)
        self.keys("right")
        # Infrared and the contact-key tab have no folder; Bad USB shows its script.
        self.wait_rows(1)
        self.keys("right")
        # U2F has no keys; Apps shows the scripts folder.
        self.wait_rows(1)
        self.keys("right")
        # Browser lists the whole card.
        self.sim.wait_screen(settled(lambda rows: rows_listed(rows) == 4), timeout=WAIT)
        self.keys("right")
        # Round again past the empty Favorites to Sub-GHz; Back at a tab's home leaves.
        self.wait_rows(1)
        self.keys("back")
        self.sim.wait_screen(settled(lambda rows: not archive_shown(rows)), timeout=WAIT)

    def test_pin_move_rename_and_delete(self):
        self.open_archive()
        self.wait_rows(1)
        self.keys("right")
        self.wait_rows(3)
        # Pin the first and the second file of NFC.
        self.keys("ok", "down", "ok")
        self.keys("down", "ok", "down", "ok")
        pinned = self.favorites()
        self.assertEqual(len(pinned), 2, pinned)
        self.assertTrue(all(p.startswith("/ext/nfc/") and p.endswith(".nfc") for p in pinned), pinned)

        # Favorites lists them; moving the first up puts it last, and OK saves the order.
        self.keys("left", "left")
        self.wait_rows(2)
        # In Favorites a long OK opens the menu (a short one runs the entry).
        self.sim.control("key press ok 1000")
        self.sim.wait_screen(settled(menu_open), timeout=WAIT)
        self.keys("down", "down", "ok", "up", "ok")
        self.assertEqual(self.favorites(), [pinned[1], pinned[0]])
        # Back in move mode drops the moves.
        self.sim.control("key press ok 1000")
        self.sim.wait_screen(settled(menu_open), timeout=WAIT)
        self.keys("down", "down", "ok", "down", "back")
        self.assertEqual(self.favorites(), [pinned[1], pinned[0]])

        # Rename the first NFC file: "_" added to its name; its favourite follows.
        self.keys("right", "right")
        self.wait_rows(3)
        self.keys("ok", "down", "down", "ok")
        self.press("left", "ok", "right", "ok")
        self.wait_rows(3)
        renamed = [p for p in self.rpc("ls", "/ext/nfc").split() if "_" in p]
        self.assertEqual(len(renamed), 1)
        self.assertIn("/ext/nfc/" + renamed[0], self.favorites())

        # Delete it (the renamed file is the folder's last entry now: Up from the top wraps to it),
        # with the question first.
        self.keys("up", "ok", "down", "down", "down", "ok")
        self.keys("right")
        self.wait_rows(2)
        self.assertNotIn(renamed[0], self.rpc("ls", "/ext/nfc"))
        self.assertEqual(len(self.favorites()), 1)

        self.keys("back")
        self.assertEqual(self.sim.quit(), 0)
        listing = self.card_listing("nfc")
        self.assertNotIn(renamed[0].split(".")[0].upper(), listing.upper())

    def open_scripts_folder(self):
        self.open_archive()
        self.wait_rows(1)
        # Left from Sub-GHz (past the empty Favorites) is Browser; left again is Apps, whose one
        # folder holds the script and the package.
        self.keys("left", "left")
        self.wait_rows(1)
        self.keys("ok")
        return self.wait_rows(2)

    def test_script_is_handed_to_the_script_runner(self):
        self.open_scripts_folder()
        mark = self.sim.mark()
        self.keys("ok")
        self.assertEqual(self.sim.control("key press ok"), "ok")
        # The loader is asked for "JS Runner" with the script; until that exists it says so.
        self.sim.wait_console(r'Starting JS Runner|Application \"?JS Runner\"? not found', since=mark, timeout=WAIT)

    def test_package_shows_its_own_icon_and_starts(self):
        self.open_scripts_folder()
        # The second row (from y 28) shows the package's own icon.
        self.sim.wait_screen(lambda rows: icon_at(rows, 2, 28, HELLO_ICON), timeout=WAIT)
        self.keys("down", "ok")
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("key press ok"), "ok")
        self.sim.wait_console(r"\[Hello\] \x1b\[0mstarted", since=mark, timeout=WAIT)
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("key press back"), "ok")
        self.sim.wait_console(STOPPED, since=mark, timeout=WAIT)

    def test_setting_pinned_in_the_settings_menu_starts_from_favorites(self):
        # Home: OK opens the menu; Settings follows the three package shortcuts.
        self.keys("ok")
        self.keys("down", "down", "down", "ok")
        # Storage is the third settings entry; a long press asks to pin it.
        self.keys("down", "down")
        self.sim.control("key press ok 1000")
        self.sim.wait_screen(settled(lambda rows: rows[60][90:].count("#") > 5), timeout=WAIT)
        self.keys("right")
        self.assertEqual(self.favorites(), ["/app:setting/Storage"])
        self.keys("back", "back")
        self.open_archive()
        self.wait_rows(1)
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("key press ok"), "ok")
        self.sim.wait_console(r"\[Loader\] \x1b\[0mStarting Storage", since=mark, timeout=WAIT)
        self.close_with("back")


if __name__ == "__main__":
    unittest.main()
