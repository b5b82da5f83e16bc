"""The pet's card end to end: opened from the Settings menu and drawn from the pet's state file."""

import shutil
import struct
import tempfile
import unittest

from korvex_sim import Sim, Terminal, make_card

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
BAR_Y = range(47, 53)


def state_file(icounter, butthurt):
    """/int/.tamby.state: saved-structure header, then the stored record (32 bytes)."""
    payload = bytes(8) + struct.pack("<IIi", 0, icounter, butthurt) + bytes(4) + struct.pack("<Q", 0)
    return bytes([0xD0, 1, sum(payload) % 256, 0]) + bytes(4) + payload


def card_with(files):
    """A data folder whose card holds `files` ({name in /int: bytes})."""
    data_dir = tempfile.mkdtemp(prefix="korvex-e2e-passport-")
    make_card(data_dir, {".int/" + name: content for name, content in files.items()} or {".int": None})
    return data_dir


def card_shown(rows):
    """The card's frame: the top edge from x 6 to 125, the corner dot and the right edge."""
    return (set(rows[0][6:126]) == {"#"} and rows[1][126] == "#"
            and all(row[127] == "#" for row in rows[2:48]))


def longest_run(row):
    best = current = 0
    for pixel in row:
        current = current + 1 if pixel == "#" else 0
        best = max(best, current)
    return best


def menu_shown(rows):
    """The main menu: the frame around its selected row, a long top edge over a left edge at x 0
    (the row's icon starts further in)."""
    return any(longest_run(rows[y]) >= 118 and all(rows[y + k][:2] == "#." for k in range(2, 18))
               for y in range(len(rows) - 18))


def submenu_shown(rows):
    """A list with its selected row filled in black across the screen."""
    return any(all(longest_run(row) >= 120 for row in rows[y:y + 3]) for y in range(len(rows) - 3))


def missing_share(rows):
    """Width of the cleared (missing experience) part of the bar, which ends at x 122."""
    width = 0
    while width < 64 and all(rows[y][122 - width] == "." for y in BAR_Y):
        width += 1
    return width


class PassportTest(unittest.TestCase):
    def boot(self, files):
        data_dir = card_with(files)
        self.addCleanup(shutil.rmtree, data_dir, ignore_errors=True)
        sim = Sim(data_dir=data_dir)
        self.addCleanup(sim.close)
        sim.wait_console(BOOTED)
        return sim

    def loader(self, sim, line):
        with Terminal(sim) as terminal:
            terminal.greeting()
            return terminal.run(line).decode()

    def press_until(self, sim, key, predicate, attempts=10):
        """A key pressed while a screen is still being set up can be missed, so a key that opens
        something is pressed again until it has."""
        for _ in range(attempts):
            sim.control(f"key press {key}")
            try:
                return sim.wait_screen(predicate, timeout=0.5)
            except AssertionError:
                pass
        raise AssertionError(f"{key} never opened it:\n" + "\n".join(sim.screen()))

    def open_from_settings(self, sim):
        """Ok opens the main menu, whose last two entries are "Settings" and "Apps"; the Passport is
        picked by its place in the settings list."""
        listing = self.loader(sim, "loader list").split("Settings:")[1]
        position = [line.strip() for line in listing.splitlines() if line.strip()].index("Passport")
        menu = self.press_until(sim, "ok", menu_shown)
        for _ in range(2):
            self.assertEqual(sim.control("key press up"), "ok")
            menu = sim.wait_screen(lambda rows, before=menu: rows != before)
        settings = self.press_until(sim, "ok", submenu_shown)
        for _ in range(position):
            self.assertEqual(sim.control("key press down"), "ok")
            settings = sim.wait_screen(lambda rows, before=settings: rows != before)
        return self.press_until(sim, "ok", card_shown)

    def test_card_from_settings_shows_mood_level_and_missing_experience(self):
        # Level 1 with 150 of 300: half the bar is missing. Mood 5 is "Ok".
        sim = self.boot({".tamby.state": state_file(150, 5)})
        rows = self.open_from_settings(sim)
        self.assertIn('Application "Passport" is running', self.loader(sim, "loader info"))
        self.assertEqual(missing_share(rows), 32)
        self.assertTrue(all(rows[y][90] == "#" for y in BAR_Y), "the earned half stays black")
        self.assertTrue(all(rows[y][123] == "#" for y in BAR_Y), "the bar's right end")
        for y in (16, 30, 44):
            self.assertEqual(set(rows[y][58:124]), {"#"}, f"separator at y {y}")

        # Other keys and a long Back leave the card open; a short Back closes it.
        for command in ("key press ok", "key press left", "key press back 600"):
            self.assertEqual(sim.control(command), "ok")
        self.assertIn('Application "Passport" is running', self.loader(sim, "loader info"))
        self.assertEqual(sim.control("key press back"), "ok")
        sim.wait_screen(lambda rows: not card_shown(rows))
        self.assertIn("No application is running", self.loader(sim, "loader info"))

    def test_card_bar_at_the_ends_of_a_level_and_at_level_three(self):
        for icounter, missing in ((301, 64), (300, 0), (5000, 0)):
            with self.subTest(icounter=icounter):
                sim = self.boot({".tamby.state": state_file(icounter, 12)})
                self.loader(sim, "loader open Passport")
                rows = sim.wait_screen(card_shown)
                self.assertEqual(missing_share(rows), missing)
                sim.close()


if __name__ == "__main__":
    unittest.main()
