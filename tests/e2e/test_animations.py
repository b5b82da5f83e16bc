"""The pet's animations on the home screen: the blocking ones around the card, each dismissed with
Right; one placed on the card is chosen and plays; a damaged one is skipped with its log line and
the TV animation plays instead."""

import os
import shutil
import subprocess
import tempfile
import unittest

from korvex_sim import Sim
from test_storage import BOOTED, CARD_UNMOUNTED, mtools, partition_offset

IDLE_MS = 3600 * 1000
ROUNDS = 6
WIDTH, HEIGHT = 128, 16
ROW_BYTES = WIDTH // 8


def selected(name):
    return r"\[AnimationManager\] (\x1b\[0m)?Select '" + name + "' animation"


def manifest(name, weight=255):
    return ("Filetype: Korvex Animation Manifest\nVersion: 1\n"
            f"Name: {name}\nMin butthurt: 0\nMax butthurt: 14\nMin level: 1\nMax level: 3\nWeight: {weight}\n")


def meta(order="0 1"):
    return ("Filetype: Korvex Animation\nVersion: 1\n"
            f"Width: {WIDTH}\nHeight: {HEIGHT}\nPassive frames: 2\nActive frames: 0\nFrames order: {order}\n"
            "Active cycles: 0\nFrame rate: 2\nDuration: 3600\nActive cooldown: 0\nBubble slots: 0\n")


def frame(ink_byte):
    """A raw stored frame: a solid 8-pixel-wide bar down the whole height in column byte ink_byte."""
    row = bytearray(ROW_BYTES)
    row[ink_byte] = 0xFF
    return b"\x00" + bytes(row) * HEIGHT


def bar_at(rows, first_column):
    """The bottom HEIGHT rows show a bar at first_column..+7 and nothing at the other edge."""
    other = WIDTH - 8 - first_column
    picture = rows[64 - HEIGHT + 2:64 - 2]
    return all(r[first_column:first_column + 8] == "#" * 8 and r[other:other + 8] == "." * 8 for r in picture)


class BlockingAnimations(unittest.TestCase):
    def dismiss(self, sim, following):
        """Right ends the blocking animation and `following` is chosen. Keys are ignored while the
        desktop's opening transition runs, so an ignored press is repeated."""
        for _ in range(10):
            mark = sim.mark()
            self.assertEqual(sim.control("key press right"), "ok")
            try:
                return sim.wait_console(selected(following), since=mark, timeout=1.0)
            except AssertionError:
                pass
        self.fail(f"Right never brought {following}")

    def test_card_news_show_one_by_one_until_dismissed(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-anim-")
        self.addCleanup(lambda: shutil.rmtree(data_dir, ignore_errors=True))
        sim = Sim(data_dir=data_dir)
        self.addCleanup(sim.close)
        sim.wait_console(BOOTED)
        # A card present at power-on is not news, but it lacks the resource database.
        sim.wait_console(selected("L0_NoDb_128x51"))
        self.dismiss(sim, "L0_Url_128x51")
        self.dismiss(sim, "L1_[A-Za-z]+_128x4[79]")

        mark = sim.mark()
        self.assertEqual(sim.control("card remove"), "ok")
        sim.wait_console(CARD_UNMOUNTED, since=mark)
        mark = sim.mark()
        self.assertEqual(sim.control("card insert"), "ok")
        sim.wait_console(selected("L0_SdOk_128x51"), since=mark)
        for following in ("L0_NoDb_128x51", "L0_Url_128x51", "L1_[A-Za-z]+_128x4[79]"):
            self.dismiss(sim, following)


class CardAnimations(unittest.TestCase):
    def boot_with(self, name, files):
        """A board whose card holds the resource database marker (so no blocking animation shows)
        and /tamby/<name>/ with the given files, plus the manifest."""
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-anim-")
        self.addCleanup(lambda: shutil.rmtree(data_dir, ignore_errors=True))
        with Sim(data_dir=data_dir) as first:
            first.wait_console(BOOTED)
            first.quit()
        image = os.path.join(data_dir, "sd.img")
        offset = partition_offset(image)
        source = tempfile.mkdtemp(prefix="korvex-e2e-anim-src-")
        self.addCleanup(lambda: shutil.rmtree(source, ignore_errors=True))
        contents = {"Manifest": b"resources\n", "manifest.txt": manifest(name).encode(), **files}
        for file_name, data in contents.items():
            with open(os.path.join(source, file_name), "wb") as out:
                out.write(data if isinstance(data, bytes) else data.encode())
        mtools("mcopy", image, offset, os.path.join(source, "Manifest"), "::/Manifest")
        mtools("mmd", image, offset, "::/tamby", f"::/tamby/{name}")
        mtools("mcopy", image, offset, os.path.join(source, "manifest.txt"), "::/tamby/manifest.txt")
        for file_name in files:
            mtools("mcopy", image, offset, os.path.join(source, file_name), f"::/tamby/{name}/{file_name}")
        sim = Sim(data_dir=data_dir)
        self.addCleanup(sim.close)
        return sim

    def until_selected(self, sim, pattern):
        """The card animation outweighs the built-in ones 255 to 3 (the no-card one is out while a card
        is in, the bad-battery one while the battery is healthy); new idle choices come every hour of
        warped time until `pattern` shows up."""
        mark = 0
        for _ in range(ROUNDS):
            try:
                return sim.wait_console(pattern, since=mark, timeout=10)
            except AssertionError:
                mark = sim.mark()
                self.assertEqual(sim.control(f"warp {IDLE_MS}"), "ok")
        self.fail(f"never saw {pattern!r} in {ROUNDS} choices")

    def test_card_animation_is_chosen_and_plays(self):
        sim = self.boot_with("Bars_128x16", {"meta.txt": meta(), "frame_0.bm": frame(0), "frame_1.bm": frame(ROW_BYTES - 1)})
        sim.wait_console(BOOTED)
        self.until_selected(sim, selected("Bars_128x16"))
        sim.wait_screen(lambda rows: bar_at(rows, 0))
        sim.wait_screen(lambda rows: bar_at(rows, WIDTH - 8))

    def test_damaged_card_animation_is_skipped_with_its_log_line(self):
        sim = self.boot_with("Broken_128x16", {"meta.txt": meta(order="0 1 0"), "frame_0.bm": frame(0), "frame_1.bm": frame(1)})
        sim.wait_console(BOOTED)
        self.until_selected(sim, r"Error loading animation: frames order")
        sim.wait_console(r"Can't upload animation described in manifest: 'Broken_128x16'\r?\n"
                         r"(.*\r?\n)*?.*" + selected("L1_Tv_128x47"))
        self.assertNotIn("Select 'Broken_128x16'", sim.console)


if __name__ == "__main__":
    unittest.main()
