"""Storage settings driven with the board's keys: the card's information, unmount and mount, the
format that empties the card, the benchmark, and the factory reset behind five presses."""

import os
import tempfile
import unittest

from korvex_sim import Sim, Terminal, make_card, mtools
from test_settings_apps import WAIT, SettingsAppCase, settled, soft_buttons
from test_storage import fsck, partition_offset

FILES = {"nfc/tag.nfc": "nfc", "notes/a.txt": "hello", "photo.bin": b"\x01\x02"}


def text_lines(rows):
    """Lines of text starting at the left edge: runs of rows with ink in the first columns."""
    lines, inside = 0, False
    for row in rows:
        if ("#" in row[:6]) != inside:
            inside = not inside
            lines += inside
    return lines


class StorageSettingsTest(SettingsAppCase):
    """A board whose card holds FILES, made by mkfs.fat and mtools."""

    def setUp(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-storage-")
        self.image = make_card(data_dir, FILES)
        self.sim = Sim(data_dir=data_dir)
        self.sim.own_dir = True
        self.addCleanup(self.sim.close)
        self.boot()

    def cli(self, line):
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            return terminal.run(line).decode()

    def open_option(self, index):
        """Starts Storage and opens the option at `index` of its list."""
        self.start("Storage")
        return self.keys(*["down"] * index, "ok")[-1]

    def test_unmount_and_mount_from_the_menu(self):
        self.assertIn("Label", self.cli("storage info /ext"))
        self.open_option(2)
        self.keys("right")
        self.assertNotIn("Label", self.cli("storage info /ext"))
        self.assertEqual(self.sim.control("card state"), "ok inserted")
        # Back on the list, the same item now mounts the card.
        self.keys("ok", "ok", "right")
        self.assertIn("Label", self.cli("storage info /ext"))
        self.keys("ok")
        self.close_with("back")

    def test_removed_card_shows_not_mounted_for_each_card_screen(self):
        self.assertEqual(self.sim.control("card remove"), "ok")
        self.sim.wait_console(r"card removed")
        self.start("Storage")
        screens = {}
        for index in (1, 3, 4):
            screens[index] = self.keys(*["down"] * index, "ok")[-1]
            self.keys("ok")
            self.keys(*["up"] * index)
        self.assertEqual(screens[1], screens[3])
        self.assertEqual(screens[1], screens[4])
        self.close_with("back")

    def test_format_empties_the_card_for_host_tools(self):
        self.open_option(3)
        self.keys("right")
        # "Formatted" at the top left and the "Finish" button below it.
        self.sim.wait_screen(settled(lambda rows: soft_buttons(rows)[0] and any("#" in r[5:40] for r in rows[6:16])),
                             timeout=WAIT)
        self.keys("left")
        self.close_with("back")
        self.assertEqual(self.sim.quit(), 0)
        offset = partition_offset(self.image)
        checked = fsck(self.image, offset)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        listing = mtools("mdir", self.image, offset, "-b", "::/").decode()
        for path in FILES:
            self.assertNotIn(path.split("/")[0].upper(), listing.upper())
        self.assertIn("KORVEX SD", mtools("mlabel", self.image, offset, "-s", "::").decode())

    def test_benchmark_shows_a_line_per_chunk_size_and_leaves_no_file(self):
        self.open_option(4)
        self.keys("right")
        # Six lines of figures, one per chunk size.
        self.sim.wait_screen(settled(lambda rows: text_lines(rows) == 6), timeout=WAIT)
        self.keys("back")
        self.assertNotIn("rwfiletest", self.rpc("ls", "/ext"))
        self.close_with("back")

    def test_factory_reset_needs_five_presses_in_a_row(self):
        host = os.path.join(self.sim.data_dir, "settings.bin")
        with open(host, "wb") as out:
            out.write(b"internal")
        self.rpc("write", host, "/int/settings.bin")
        self.assertEqual(self.sim.control("rtc 3 0x1234"), "ok 0x00001234")
        self.open_option(5)
        # Three presses, then Cancel: the count starts again.
        self.keys("right", "right", "right", "left")
        self.keys("ok")
        self.keys("right", "right", "right", "right")
        self.assertEqual(self.sim.control("rtc 3"), "ok 0x00001234")
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("key press right"), "ok")
        self.sim.wait_console(r"deleting internal storage directory", since=mark, timeout=WAIT)
        self.mark = mark
        self.boot()
        self.assertEqual(self.sim.control("rtc 3"), "ok 0x00000000")
        self.assertIn("ERROR", self.rpc("stat", "/int/settings.bin", ok=False))
        self.assertIn("photo.bin", self.rpc("ls", "/ext"))


if __name__ == "__main__":
    unittest.main()
