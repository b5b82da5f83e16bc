"""The pet's animations on the home screen: the blocking ones around the card, each dismissed with
Right; one placed on the card is chosen and plays; a damaged one is skipped with its log line and
the TV animation plays instead."""

import os
import shutil
import struct
import tempfile
import unittest

from korvex_sim import Sim, make_card, mtools
from test_storage import BOOTED, CARD_MOUNTED, CARD_UNMOUNTED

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


def tamby_state(icounter):
    """The pet's saved state file: saved-structure header (magic 0xD0, version 1, checksum) and the
    32-byte record with only the experience set."""
    payload = bytes(8) + struct.pack("<IIi", 0, icounter, 0) + bytes(4) + struct.pack("<Q", 0)
    return bytes([0xD0, 1, sum(payload) % 256, 0]) + bytes(4) + payload


class CardSession(unittest.TestCase):
    def boot_with(self, files):
        """A board whose card holds the resource database marker (so that no blocking animation
        about the card shows) and `files`."""
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-anim-")
        self.addCleanup(lambda: shutil.rmtree(data_dir, ignore_errors=True))
        self.image = make_card(data_dir, {"Manifest": "resources\n", **files})
        sim = Sim(data_dir=data_dir)
        self.addCleanup(sim.close)
        sim.wait_console(BOOTED)
        return sim

    def press_until(self, sim, key, pattern, tries=10):
        """Keys are ignored while the desktop's opening transition runs: presses `key` until
        `pattern` shows up on the console after the first press (on a busy host it may come later
        than the press that brought it)."""
        mark = sim.mark()
        for _ in range(tries):
            self.assertEqual(sim.control(f"key press {key}"), "ok")
            try:
                return sim.wait_console(pattern, since=mark, timeout=1.0)
            except AssertionError:
                pass
        self.fail(f"{key} never brought {pattern!r}")


class StallAndLevelUp(CardSession):
    def test_application_keeps_the_idle_animation_and_its_time_left(self):
        sim = self.boot_with({})
        name = sim.wait_console(selected("(L1_[A-Za-z]+_128x4[79])")).group(2)
        self.assertEqual(sim.control(f"warp {20 * 60 * 1000}"), "ok")
        # Left starts the left favourite through the loader (the applications browser by default);
        # Back leaves it.
        start = sim.mark()
        self.press_until(sim, "left", r"Unload animation '" + name + "'")
        resumed = r"Load animation '" + name + "'"
        for _ in range(10):
            try:
                sim.wait_console(resumed, since=start, timeout=1.0)
                break
            except AssertionError:
                self.assertEqual(sim.control("key press back"), "ok")
        sim.wait_console(resumed, since=start)
        mark = sim.mark()
        self.assertEqual(sim.control(f"warp {39 * 60 * 1000}"), "ok")
        self.assertEqual(sim.control("ping"), "ok")
        self.assertNotIn("Select '", sim.console[mark:], "40 minutes were left")
        self.assertEqual(sim.control(f"warp {2 * 60 * 1000}"), "ok")
        sim.wait_console(selected("L1_[A-Za-z]+_128x4[79]"), since=mark)

    def test_pending_level_up_plays_once_and_raises_the_level(self):
        sim = self.boot_with({".int/.tamby.state": tamby_state(300)})
        sim.wait_console(selected("L0_NewMail_128x51"))
        self.press_until(sim, "right", r"Level up to 2")
        mark = sim.mark()
        # Keys are swallowed until the ceremony has played once (11 frames at 2 per second).
        self.assertEqual(sim.control("key press right"), "ok")
        self.assertEqual(sim.control("warp 6000"), "ok")
        self.assertNotIn("Select '", sim.console[mark:])
        # The ceremony's last frames may still be playing on a busy host.
        self.press_until(sim, "right", selected("L1_[A-Za-z]+_128x4[79]"), tries=30)
        # The pet saves its state 30 s after the level changed.
        mark = sim.mark()
        for _ in range(3):
            self.assertEqual(sim.control("warp 31000"), "ok")
            try:
                sim.wait_console(r"State saved", since=mark, timeout=5)
                break
            except AssertionError:
                pass
        sim.wait_console(r"State saved", since=mark)
        sim.quit()
        state = mtools("mtype", self.image, 0, "::/.int/.tamby.state")
        self.assertEqual(struct.unpack_from("<I", state, 8 + 12)[0], 301)


    def test_level_up_gone_before_the_press_is_dropped_without_a_halt(self):
        sim = self.boot_with({".int/.tamby.state": tamby_state(300)})
        sim.wait_console(selected("L0_NewMail_128x51"))
        sim.wait_console(CARD_MOUNTED)
        # Another card whose pet has no level-up pending replaces this one under the envelope.
        mark = sim.mark()
        self.assertEqual(sim.control("card remove"), "ok")
        sim.wait_console(CARD_UNMOUNTED, since=mark)
        host = os.path.join(os.path.dirname(self.image), "state")
        with open(host, "wb") as out:
            out.write(tamby_state(120))
        mtools("mcopy", self.image, 0, "-o", host, "::/.int/.tamby.state")
        mark = sim.mark()
        self.assertEqual(sim.control("card insert"), "ok")
        sim.wait_console(r"Loading \"/int/\.tamby\.state\"", since=mark)
        self.press_until(sim, "right", r"Level-up no longer pending")
        sim.wait_console(selected("L1_[A-Za-z]+_128x4[79]"), since=mark)
        self.assertEqual(sim.control("state"), "ok running")


class BlockingAnimations(CardSession):
    def test_card_news_show_one_by_one_until_dismissed(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-anim-")
        self.addCleanup(lambda: shutil.rmtree(data_dir, ignore_errors=True))
        sim = Sim(data_dir=data_dir)
        self.addCleanup(sim.close)
        sim.wait_console(BOOTED)
        # A card present at power-on is not news, but the board's fresh card lacks the resource
        # database.
        sim.wait_console(selected("L0_NoDb_128x51"))
        self.press_until(sim, "right", selected("L0_Url_128x51"))
        self.press_until(sim, "right", selected("L1_[A-Za-z]+_128x4[79]"))
        sim.wait_console(CARD_MOUNTED)

        mark = sim.mark()
        self.assertEqual(sim.control("card remove"), "ok")
        sim.wait_console(CARD_UNMOUNTED, since=mark)
        mark = sim.mark()
        self.assertEqual(sim.control("card insert"), "ok")
        sim.wait_console(selected("L0_SdOk_128x51"), since=mark)
        for following in ("L0_NoDb_128x51", "L0_Url_128x51", "L1_[A-Za-z]+_128x4[79]"):
            self.press_until(sim, "right", selected(following))


class CardAnimations(CardSession):
    def boot_with_animation(self, name, files):
        entries = {f"tamby/{name}/{file_name}": data for file_name, data in files.items()}
        return self.boot_with({"tamby/manifest.txt": manifest(name), **entries})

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
        sim = self.boot_with_animation("Bars_128x16", {"meta.txt": meta(), "frame_0.bm": frame(0), "frame_1.bm": frame(ROW_BYTES - 1)})
        self.until_selected(sim, selected("Bars_128x16"))
        # Two frames a second, drawn at the bottom of the home screen: the bar keeps changing sides.
        for change in range(6):
            side = 0 if change % 2 == 0 else WIDTH - 8
            try:
                sim.wait_screen(lambda rows: bar_at(rows, side), timeout=5)
            except AssertionError as shown:
                self.fail(f"the animation stopped after {change} frame changes: its redraws do not reach "
                          f"the home screen\n{shown}")

    def test_damaged_card_animation_is_skipped_with_its_log_line(self):
        sim = self.boot_with_animation("Broken_128x16", {"meta.txt": meta(order="0 1 0"), "frame_0.bm": frame(0), "frame_1.bm": frame(1)})
        self.until_selected(sim, r"Error loading animation: frames order")
        sim.wait_console(r"Can't upload animation described in manifest: 'Broken_128x16'\r?\n"
                         r"(.*\r?\n)*?.*" + selected("L1_Tv_128x47"))
        self.assertNotIn("Select 'Broken_128x16'", sim.console)


if __name__ == "__main__":
    unittest.main()
