"""The desktop end to end: home-screen keys, locking by hand and after the idle time, the PIN lock with
its waiting times across resets, and the USB command line while PIN-locked."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from korvex_sim import Sim, Terminal, make_card
from test_archive import archive_shown

SETTINGS_SAVED = r"Saving \"/int/\.desktop\.settings\""
SETTINGS_LOADED = r"Loading \"/int/\.desktop\.settings\""
CARD_MOUNTED = r"\[Storage\] (\x1b\[0m)?SD card mount"
# The lock flag: bit 2 of the flags field, which is bits 8..15 of register 1.
LOCK_FLAG = 1 << (8 + 2)
# Up, Down, Right, Left as the PIN register packs them: two bits per key, the length on top.
PIN_KEYS = ["up", "down", "right", "left"]
PIN_VALUE = 0x400000E4
WRONG_PIN = ["up", "up", "up", "up"]


def tap(sim, key):
    """Presses and releases a key and waits until the firmware has taken it in and drawn the result
    (presses of one key closer together than its debounce polls would merge into one)."""
    sim.press(key)


def longest_run(row):
    best = current = 0
    for pixel in row:
        current = current + 1 if pixel == "#" else 0
        best = max(best, current)
    return best


def pin_entry_shown(rows, top=31):
    """The PIN boxes: at least four 13-pixel boxes on a 12-pixel pitch, their edges at `top` and
    `top` + 12 (31 on the lock screen, whose door halves have a plank at y 31 too but none at 43;
    26 in the settings)."""
    return longest_run(rows[top]) >= 49 and longest_run(rows[top + 12]) >= 49


def settings_pin_entry_shown(rows):
    return pin_entry_shown(rows, top=26)


def first_item_selected(rows):
    """A list whose first line is highlighted across the screen, above its text."""
    return longest_run(rows[2]) >= 110 and longest_run(rows[3]) >= 110


def unlock_hint_shown(rows):
    """The bold frame of the unlock hint, 99 pixels wide at y 15."""
    return longest_run(rows[15]) >= 90


def lock_menu_shown(rows):
    """The frame around the selected lock-menu item, 98 pixels wide at y 14."""
    return longest_run(rows[14]) >= 90


def settings_payload(auto_lock_ms=0, favorites=("", "", "", ""), dummy=("", "", "", "")):
    names = b"".join(name.encode().ljust(128, b"\0") for name in (*favorites, *dummy))
    return struct.pack("<IBB", auto_lock_ms, 0, 0) + names + b"\0\0"


def saved_struct(payload, version=11):
    return bytes([0x17, version, sum(payload) % 256, 0]) + b"\0\0\0\0" + payload


def card_with(files):
    """A data folder whose card holds `files` ({path below /int: bytes})."""
    data_dir = tempfile.mkdtemp(prefix="korvex-e2e-desktop-")
    make_card(data_dir, {".int/" + name: content for name, content in files.items()} or {".int": None})
    return data_dir


def card_has(data_dir, name):
    listing = subprocess.run(["mdir", "-b", "-i", os.path.join(data_dir, "sd.img"), "::/.int"],
                             capture_output=True, text=True).stdout
    return any(line.rstrip("/").endswith("/" + name) for line in listing.splitlines())


class DesktopCase(unittest.TestCase):
    def wait_ready(self, sim, since=0):
        """The desktop reads its settings again when the card mounts; keys pressed after that find
        the home screen with its settings applied."""
        mounted = sim.wait_console(CARD_MOUNTED, since=since)
        sim.wait_console(SETTINGS_LOADED, since=since + mounted.end())

    def card_with(self, files):
        data_dir = card_with(files)
        self.addCleanup(shutil.rmtree, data_dir, ignore_errors=True)
        return data_dir

    def press_until(self, sim, key, predicate, attempts=10):
        """Keys are ignored while the doors close (about 0.7 s), so a key that opens something is
        pressed again until it has."""
        for _ in range(attempts):
            tap(sim, key)
            try:
                return sim.wait_screen(predicate, timeout=0.5)
            except AssertionError:
                pass
        raise AssertionError(f"{key} never opened it:\n" + "\n".join(sim.screen()))

    def register(self, sim, index):
        reply = sim.control(f"rtc {index}")
        self.assertTrue(reply.startswith("ok "), reply)
        return int(reply.split()[1], 16)

    def wait_register(self, sim, index, predicate):
        """Registers have no event stream: looks every 20 ms, within the screen wait's limit."""
        sim.wait_screen(lambda rows: predicate(self.register(sim, index)))

    def locked(self, sim):
        return bool(self.register(sim, 1) & LOCK_FLAG)

    def wait_locked(self, sim, expected):
        self.wait_register(sim, 1, lambda flags: bool(flags & LOCK_FLAG) == expected)

    def enter_pin(self, sim, keys):
        """From the lock screen: any key opens the PIN entry, then the keys and Ok."""
        self.press_until(sim, "ok", pin_entry_shown)
        self.retry_pin(sim, keys)

    def retry_pin(self, sim, keys, shown=pin_entry_shown):
        """On the PIN entry: the keys and Ok."""
        sim.wait_screen(shown)
        for key in keys:
            tap(sim, key)
        tap(sim, "ok")

    def wait_countdown_over(self, sim, seconds):
        """The countdown ticks once per second of kernel time: one warp per tick, each awaited."""
        for _ in range(seconds + 1):
            before = sim.screen()
            sim.control("warp 1000")
            try:
                sim.wait_screen(lambda rows: rows != before, timeout=2)
            except AssertionError:
                return



class DesktopTest(DesktopCase):
    def test_home_keys_open_lock_menu_favourites_and_defaults(self):
        data_dir = self.card_with({".desktop.settings": saved_struct(settings_payload(
            favorites=("LeftPressApp", "LeftHoldApp", "", "RightHoldApp")))})
        with Sim(data_dir=data_dir) as sim:
            self.wait_ready(sim)
            cases = [
                ("key press left", "LeftPressApp"),
                ("key press left 600", "LeftHoldApp"),
                ("key press right 600", "RightHoldApp"),
            ]
            for command, app in cases:
                with self.subTest(command=command):
                    mark = sim.mark()
                    sim.control(command)
                    sim.wait_console(f'Application "{app}" not found', since=mark)
                    tap(sim, "back")
            # Down opens the archive, which the loader does not run: no dialog, its tab bar instead.
            # Keys are ignored while the home screen comes back from the dialog, so it is pressed
            # until the archive shows.
            for _ in range(10):
                sim.control("key press down")
                try:
                    sim.wait_screen(archive_shown, timeout=1.0)
                    break
                except AssertionError:
                    pass
            sim.wait_screen(archive_shown)
            tap(sim, "back")
            sim.wait_screen(lambda rows: not archive_shown(rows))
            tap(sim, "up")
            sim.wait_screen(lock_menu_shown)
            tap(sim, "back")
            sim.wait_screen(lambda rows: not lock_menu_shown(rows))

    def test_lock_by_hand_and_three_quick_backs_unlock(self):
        with Sim() as sim:
            self.wait_ready(sim)
            with Terminal(sim) as terminal:
                terminal.greeting()
            sim.control("key press up 600")
            self.wait_locked(sim, True)
            self.press_until(sim, "ok", unlock_hint_shown)
            # Two quick presses, a pause longer than 600 ticks, then one more: the count started over.
            tap(sim, "back")
            tap(sim, "back")
            sim.control("warp 700")
            tap(sim, "back")
            tap(sim, "ok")
            tap(sim, "back")
            self.assertTrue(self.locked(sim))
            for _ in range(3):
                tap(sim, "back")
            self.wait_locked(sim, False)
            # Without a PIN a reset ends the lock, flag included.
            sim.control("key press up 600")
            self.wait_locked(sim, True)
            mark = sim.reset()
            self.wait_ready(sim, since=mark)
            self.assertFalse(self.locked(sim))
            tap(sim, "up")
            sim.wait_screen(lock_menu_shown)

    def test_auto_lock_after_the_idle_time_and_not_before(self):
        data_dir = self.card_with({".desktop.settings": saved_struct(settings_payload(auto_lock_ms=30000))})
        with Sim(data_dir=data_dir) as sim:
            self.wait_ready(sim)
            sim.control("warp 20000")
            tap(sim, "up")
            sim.wait_screen(lock_menu_shown)
            tap(sim, "back")
            # 20 s since that key: the full delay starts again with every press.
            sim.control("warp 20000")
            self.assertFalse(self.locked(sim))
            sim.control("warp 11000")
            self.wait_locked(sim, True)

    def test_pin_lock_keeps_the_command_line_off_until_unlocked(self):
        with Sim() as sim:
            self.wait_ready(sim)
            sim.control(f"rtc 7 {PIN_VALUE:#x}")
            mark = sim.reset()
            self.wait_ready(sim, since=mark)
            self.wait_locked(sim, True)
            self.assertFalse(os.path.exists(os.path.join(sim.data_dir, "usb0")))
            self.enter_pin(sim, PIN_KEYS)
            self.wait_locked(sim, False)
            with Terminal(sim) as terminal:
                terminal.greeting()
                # Locking again behind the PIN ends the session.
                sim.control("key press up 600")
                terminal.wait_hang_up()
            self.assertTrue(self.locked(sim))

    def test_wrong_pins_impose_waits_that_survive_reset(self):
        with Sim() as sim:
            self.wait_ready(sim)
            sim.control(f"rtc 7 {PIN_VALUE:#x}")
            sim.control("key press up 600")
            self.wait_locked(sim, True)
            # Three wrong entries cost nothing but the count.
            self.enter_pin(sim, WRONG_PIN)
            for fails in range(1, 4):
                if fails > 1:
                    self.retry_pin(sim, WRONG_PIN)
                self.wait_register(sim, 5, lambda value, fails=fails: value == fails)
                sim.wait_screen(pin_entry_shown)
            # The fourth starts the 30 s countdown, which ignores keys.
            self.retry_pin(sim, WRONG_PIN)
            self.wait_register(sim, 5, lambda value: value == 4)
            sim.wait_screen(lambda rows: not pin_entry_shown(rows))
            tap(sim, "ok")
            self.assertFalse(pin_entry_shown(sim.screen()))
            # A reset goes straight back to a countdown.
            mark = sim.reset()
            self.wait_ready(sim, since=mark)
            self.assertEqual(self.register(sim, 5), 4)
            tap(sim, "ok")
            self.assertFalse(pin_entry_shown(sim.screen()))
            self.wait_countdown_over(sim, 30)
            self.enter_pin(sim, PIN_KEYS)
            self.wait_locked(sim, False)
            self.assertEqual(self.register(sim, 5), 0)

    def test_slideshow_is_shown_first_and_only_once(self):
        # Two full-screen raw pages: the left half black, then the right half.
        left = b"\0" + (b"\xff" * 8 + b"\0" * 8) * 64
        right = b"\0" + (b"\0" * 8 + b"\xff" * 8) * 64
        pages = b"".join(struct.pack("<H", len(page)) + page for page in (left, right))
        data_dir = self.card_with({".slideshow": b"hdgr" + bytes([1, 128, 64, 2]) + pages})

        def half_black(rows, black_left):
            return all(set(row[:64]) == {"#" if black_left else "."} and set(row[64:]) == {"." if black_left else "#"}
                       for row in rows[20:60])

        with Sim(data_dir=data_dir) as sim:
            sim.wait_screen(lambda rows: half_black(rows, True))
            tap(sim, "right")
            sim.wait_screen(lambda rows: half_black(rows, False))
            tap(sim, "left")
            sim.wait_screen(lambda rows: half_black(rows, True))
            tap(sim, "right")
            tap(sim, "right")
            sim.wait_screen(lambda rows: not half_black(rows, False))
            tap(sim, "up")
            sim.wait_screen(lock_menu_shown)
            sim.quit()
            self.assertFalse(card_has(data_dir, ".slideshow"))

    def test_crash_notice_is_shown_once_after_a_crash(self):
        with Sim() as sim:
            self.wait_ready(sim)
            sim.control("rtc 4 0x1234")
            mark = sim.reset()
            self.wait_ready(sim, since=mark)
            # The notice is on top: Up does not reach the home screen until Back has closed it.
            tap(sim, "up")
            self.assertFalse(lock_menu_shown(sim.screen()))
            tap(sim, "back")
            self.wait_register(sim, 4, lambda value: value == 0)
            tap(sim, "up")
            sim.wait_screen(lock_menu_shown)

    def test_bad_slideshow_is_skipped_and_removed(self):
        bad_magic = b"xxxx" + bytes([1, 128, 64, 1]) + struct.pack("<H", 1) + b"\0"
        data_dir = self.card_with({".slideshow": bad_magic})
        with Sim(data_dir=data_dir) as sim:
            sim.wait_console(r"Cannot show /int/\.slideshow")
            tap(sim, "up")
            sim.wait_screen(lock_menu_shown)
            sim.quit()
            self.assertFalse(card_has(data_dir, ".slideshow"))


class DesktopSettingsTest(DesktopCase):
    def open_settings(self, sim):
        mark = sim.mark()
        with Terminal(sim) as terminal:
            terminal.greeting()
            terminal.run("loader open Desktop")
        sim.wait_console(r"\[Loader\] (\x1b\[0m)?Starting Desktop", since=mark)
        sim.wait_screen(first_item_selected)

    def settings_pin(self, sim, keys):
        self.retry_pin(sim, keys, shown=settings_pin_entry_shown)

    def test_pin_is_set_confirmed_and_removed_through_the_settings(self):
        with Sim() as sim:
            self.wait_ready(sim)
            self.open_settings(sim)
            # "PIN Setup", "Set PIN", the explanation's "Next".
            for key in ("ok", "ok", "ok"):
                tap(sim, key)
            self.settings_pin(sim, PIN_KEYS)
            # A confirmation that differs is refused; Retry starts the entry over.
            self.settings_pin(sim, WRONG_PIN)
            tap(sim, "ok")
            self.settings_pin(sim, PIN_KEYS)
            self.settings_pin(sim, PIN_KEYS)
            # The warning's OK stores it.
            tap(sim, "right")
            self.wait_register(sim, 7, lambda value: value == PIN_VALUE)
            # "Done", then "Remove PIN" after a wrong and a right current PIN.
            tap(sim, "ok")
            tap(sim, "down")
            tap(sim, "ok")
            self.settings_pin(sim, WRONG_PIN)
            tap(sim, "ok")
            self.assertEqual(self.register(sim, 7), PIN_VALUE)
            self.settings_pin(sim, PIN_KEYS)
            self.wait_register(sim, 7, lambda value: value == 0)
            # Wrong entries here are not the lock screen's failures.
            self.assertEqual(self.register(sim, 5), 0)

    def test_no_auto_lock_while_the_settings_are_open_and_the_new_time_applies_after(self):
        data_dir = self.card_with({".desktop.settings": saved_struct(settings_payload(auto_lock_ms=30000))})
        with Sim(data_dir=data_dir) as sim:
            self.wait_ready(sim)
            self.open_settings(sim)
            sim.control("warp 31000")
            # "Auto Lock Time" from 30s to 60s.
            tap(sim, "down")
            tap(sim, "right")
            self.assertFalse(self.locked(sim))
            mark = sim.mark()
            tap(sim, "back")
            sim.wait_console(SETTINGS_SAVED, since=mark)
            sim.control("warp 31000")
            self.assertFalse(self.locked(sim))
            sim.control("warp 30000")
            self.wait_locked(sim, True)

if __name__ == "__main__":
    unittest.main()
