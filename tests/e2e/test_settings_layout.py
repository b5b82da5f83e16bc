"""How the PIN screens of the desktop settings are laid out in our fonts: headings and prompts
centred, nothing against the left edge, words apart."""

import unittest

from korvex_sim import Sim, Terminal
from test_desktop import PIN_KEYS, WRONG_PIN, DesktopCase, settings_pin_entry_shown, tap


def ink_columns(rows, top, bottom):
    """The columns with a set pixel between rows top and bottom (inclusive)."""
    return [x for x in range(len(rows[0])) if any(rows[y][x] == "#" for y in range(top, bottom + 1))]


def gaps(columns, wide):
    """How many runs of at least `wide` empty columns lie between the first and the last ink."""
    return sum(1 for left, right in zip(columns, columns[1:]) if right - left - 1 >= wide)


# Screen, the rows of one label, the number of gaps between its words and before a colon (None: not
# checked).
LABELS = [
    ("enter", "Enter from 4 to 10 arrows:", 1, 10, 6),
    ("confirm", "Confirm your PIN:", 1, 10, None),
    ("mismatch", "PIN mismatch!", 2, 12, None),
    ("activated", "PIN Activated!", 2, 12, None),
    ("activated", "Remember or write it down", 39, 48, 4),
]


class PinScreensLayoutTest(DesktopCase):
    def pin_screens(self):
        """The screens of setting a PIN, as the keys reach them."""
        screens = {}
        with Sim() as sim:
            self.wait_ready(sim)
            mark = sim.mark()
            with Terminal(sim) as terminal:
                terminal.greeting()
                terminal.run("loader open Desktop")
            sim.wait_console(r"\[Loader\] (\x1b\[0m)?Starting Desktop", since=mark)
            sim.idle()
            for key in ("ok", "ok", "ok"):
                tap(sim, key)
            screens["enter"] = sim.wait_screen(settings_pin_entry_shown)
            for keys, name in [(PIN_KEYS, "confirm"), (WRONG_PIN, "mismatch")]:
                for key in keys:
                    tap(sim, key)
                tap(sim, "ok")
                screens[name] = sim.screen()
            tap(sim, "ok")
            for _ in range(2):
                for key in PIN_KEYS:
                    tap(sim, key)
                tap(sim, "ok")
            tap(sim, "right")
            screens["activated"] = sim.screen()
        return screens

    def test_labels_are_centred_off_the_edge_with_words_apart(self):
        screens = self.pin_screens()
        for name, label, top, bottom, word_gaps in LABELS:
            with self.subTest(label=label):
                columns = ink_columns(screens[name], top, bottom)
                self.assertTrue(columns, "\n".join(screens[name]))
                left, right = columns[0], 127 - columns[-1]
                self.assertGreater(left, 0, "touches the left edge")
                # Centred by the glyphs' advances: the last one's trailing room may shift the ink a little.
                self.assertLessEqual(abs(left - right), 2, f"off centre: {left} left, {right} right")
                if word_gaps is not None:
                    self.assertEqual(gaps(columns, 2), word_gaps, "\n".join(screens[name][top:bottom + 1]))


if __name__ == "__main__":
    unittest.main()
