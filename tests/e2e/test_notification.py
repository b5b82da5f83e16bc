"""The notification service seen from outside: the backlight at key presses and after the idle delay,
the LED and vibration commands, the stealth switch and the settings file on the card."""

import os
import re
import shutil
import struct
import tempfile
import time
import unittest

from korvex_sim import Sim, Terminal, make_card, mtools

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
LOADING = r'\[NotificationSrv\] \x1b\[0mLoading "/int/.notification.settings"'
SETTINGS = ".notification.settings"
# Bit 6 of the flags field (bits 8..15) of the system register (backup word 1).
STEALTH_BIT = 1 << 14
WAIT = 10.0


def settings_image(version=2, display=1.0, led=1.0, volume=1.0, delay_ms=30000, contrast=0, vibro=True):
    return struct.pack("<B3xfffIbB2x", version, display, led, volume, delay_ms, contrast, int(vibro))


def card_with(data_dir, content):
    """A FAT card image in `data_dir` holding the settings file (or none when content is None)."""
    make_card(data_dir, {".int/" + SETTINGS: content} if content is not None else {".int": None})


def card_file(data_dir):
    return mtools("mtype", os.path.join(data_dir, "sd.img"), 0, "::/.int/" + SETTINGS)


def led(sim):
    """The LED controller's outputs: {'r':.., 'g':.., 'b':.., 'backlight':..}."""
    reply = sim.control("led")
    assert reply.startswith("ok "), reply
    return {key: int(value) for key, value in re.findall(r"(\w+)=(\d+)", reply)}


def wait_led(sim, timeout=WAIT, **expected):
    """Polls the LED outputs (the model has no event stream) until they show `expected`."""
    deadline = time.monotonic() + timeout
    while True:
        now = led(sim)
        if all(now[key] == value for key, value in expected.items()):
            return now
        if time.monotonic() > deadline:
            raise AssertionError(f"LED never showed {expected}; it shows {now}")


class NotificationBoard(unittest.TestCase):
    def boot(self, data_dir=None):
        sim = Sim(data_dir=data_dir or self.card(None))
        self.addCleanup(sim.close)
        sim.wait_console(BOOTED)
        sim.wait_console(LOADING)
        return sim

    def card(self, content):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-notification-")
        self.addCleanup(shutil.rmtree, data_dir, ignore_errors=True)
        card_with(data_dir, content)
        return data_dir

    def terminal(self, sim):
        terminal = Terminal(sim)
        self.addCleanup(terminal.__exit__)
        terminal.greeting()
        return terminal


class BacklightTest(NotificationBoard):
    def test_key_press_fades_backlight_on_and_idle_delay_turns_it_off(self):
        sim = self.boot()
        # The backlight lit at start-up goes off once its idle delay (30 s) has passed.
        sim.control("warp 31000")
        wait_led(sim, backlight=0)
        sim.control("trace led", multiline=True)

        sim.control("key press ok")
        wait_led(sim, backlight=255)
        levels = [int(m) for m in re.findall(r"backlight=(\d+)", "\n".join(sim.control("trace led", multiline=True)))]
        self.assertTrue(any(0 < level < 255 for level in levels), f"no fade: {levels}")

        sim.control("warp 28000")
        self.assertEqual(led(sim)["backlight"], 255)
        sim.control("warp 3000")
        wait_led(sim, backlight=0)

    def test_stored_idle_delay_is_used(self):
        sim = self.boot(self.card(settings_image(delay_ms=1000, display=0.5)))
        sim.control("warp 1500")
        wait_led(sim, backlight=0)
        sim.control("key press up")
        wait_led(sim, backlight=127)
        sim.control("warp 1500")
        wait_led(sim, backlight=0)


class CommandTest(NotificationBoard):
    def test_led_sets_each_channel_and_refuses_bad_arguments(self):
        sim = self.boot()
        terminal = self.terminal(sim)
        self.assertEqual(terminal.run("led r 255"), b"")
        self.assertEqual(terminal.run("led g 0x80"), b"")
        wait_led(sim, r=0, g=128, b=0)
        self.assertEqual(terminal.run("led b 0b11"), b"")
        wait_led(sim, r=0, g=0, b=3)
        self.assertEqual(terminal.run("led bl 0"), b"")
        wait_led(sim, backlight=0)
        self.assertEqual(terminal.run("led bl 200"), b"")
        wait_led(sim, backlight=200)
        before = led(sim)
        for bad in ("bl 300", "x 1", "r", "r -1", "r 12z", "r 1 2", ""):
            with self.subTest(args=bad):
                output = terminal.run(f"led {bad}".rstrip())
                self.assertIn(b"usage: led <r|g|b|bl> <0-255>", output)
        self.assertEqual(led(sim), before)

    def test_vibro_follows_the_command_unless_stealth_or_disabled(self):
        sim = self.boot()
        terminal = self.terminal(sim)
        self.assertEqual(terminal.run("vibro 1"), b"")
        self.assertEqual(sim.control("vibro"), "ok on")
        self.assertEqual(terminal.run("vibro 0"), b"")
        self.assertEqual(sim.control("vibro"), "ok off")
        self.assertIn(b"usage: vibro <1|0>", terminal.run("vibro 2"))

        system = int(sim.control("rtc 1").split()[1], 16)
        sim.control(f"rtc 1 {system | STEALTH_BIT:#x}")
        self.assertEqual(terminal.run("vibro 1"),
                         b"Korvex is in stealth mode. Unmute the device to control vibration.")
        self.assertEqual(sim.control("vibro"), "ok off")
        sim.control(f"rtc 1 {system:#x}")
        sim.control("trace vibro", multiline=True)
        self.assertEqual(terminal.run("vibro 1"), b"")
        self.assertEqual(sim.control("vibro"), "ok on")
        terminal.run("vibro 0")

    def test_vibro_refused_when_disabled_in_settings(self):
        sim = self.boot(self.card(settings_image(vibro=False)))
        terminal = self.terminal(sim)
        self.assertEqual(terminal.run("vibro 1"), b"Vibro is disabled in settings. Enable it to control vibration.")
        self.assertEqual(sim.control("vibro"), "ok off")


class SettingsFileTest(NotificationBoard):
    def settle(self, sim, data_dir):
        """Ends the run once every queued message has been played, so the card image is complete."""
        terminal = self.terminal(sim)
        terminal.run("led r 0")
        terminal.close()
        self.assertEqual(sim.quit(), 0)
        return card_file(data_dir)

    def test_missing_or_short_file_is_replaced_by_defaults(self):
        for content in (None, settings_image(delay_ms=1000)[:23]):
            with self.subTest(size=None if content is None else len(content)):
                data_dir = self.card(content)
                sim = self.boot(data_dir)
                sim.wait_console(r"Load failed")
                sim.wait_console(r'Saving "/int/.notification.settings"')
                self.assertEqual(self.settle(sim, data_dir), settings_image())

    def test_other_version_is_ignored_and_left_alone(self):
        stored = settings_image(version=1, delay_ms=1000)
        data_dir = self.card(stored)
        sim = self.boot(data_dir)
        sim.wait_console(r"version\(1 != 2\) mismatch")
        # The defaults stay: a key press keeps the backlight on past the stored 1 s.
        sim.control("key press ok")
        wait_led(sim, backlight=255)
        sim.control("warp 2000")
        self.assertEqual(led(sim)["backlight"], 255)
        self.assertEqual(self.settle(sim, data_dir), stored)


def contrast(sim):
    return int(re.search(r"contrast=(\d+)", sim.control("screen state")).group(1))


def wait_contrast(sim, expected):
    """Polls the display controller (no event stream) until it holds `expected`."""
    deadline = time.monotonic() + WAIT
    while contrast(sim) != expected:
        assert time.monotonic() < deadline, f"the display's contrast stayed {contrast(sim)}, not {expected}"


class ContrastTest(NotificationBoard):
    def test_stored_offset_is_applied_at_start_and_the_setting_previews_it(self):
        base = contrast(self.boot())
        sim = self.boot(self.card(settings_image(contrast=-3)))
        wait_contrast(sim, base - 3)
        terminal = self.terminal(sim)
        before = sim.screen()
        self.assertEqual(terminal.run('loader open "LCD and Notifications"'), b"")
        sim.wait_screen(lambda rows: rows != before)
        sim.control("key press right")
        wait_contrast(sim, base - 2)


class SettingsAppTest(NotificationBoard):
    """"LCD and Notifications" opened from the command line and driven with the keys."""

    def press(self, sim, key, changes=True):
        """A key press, then until the display shows its effect (or, for a key that must change
        nothing, a short look that it stays the same)."""
        before = sim.screen()
        self.assertEqual(sim.control(f"key press {key}"), "ok")
        if changes:
            sim.wait_screen(lambda rows: rows != before)
        else:
            with self.assertRaises(AssertionError):
                sim.wait_screen(lambda rows: rows != before, timeout=0.5)

    def run_app(self, sim, terminal, keys):
        before = sim.screen()
        self.assertEqual(terminal.run('loader open "LCD and Notifications"'), b"")
        sim.wait_screen(lambda rows: rows != before)
        for key in keys:
            self.press(sim, *key) if isinstance(key, tuple) else self.press(sim, key)
        mark = sim.mark()
        sim.control("key press back")
        sim.wait_console(r'Saving "/int/.notification.settings"', since=mark)
        sim.wait_console(r"\[Loader\] \x1b\[0mApplication stopped", since=mark)

    def stored_after(self, content, keys, stealth=False):
        data_dir = self.card(content)
        sim = self.boot(data_dir)
        if stealth:
            system = int(sim.control("rtc 1").split()[1], 16)
            sim.control(f"rtc 1 {system | STEALTH_BIT:#x}")
        terminal = self.terminal(sim)
        sim.control("trace speaker", multiline=True)
        self.run_app(sim, terminal, keys)
        tones = sim.control("trace speaker", multiline=True)[1:]
        terminal.close()
        self.assertEqual(sim.quit(), 0)
        return card_file(data_dir), tones

    def test_changes_are_previewed_and_saved_on_exit(self):
        cases = [
            ("volume down", ["down"] * 4 + ["left"], settings_image(volume=0.95), True),
            ("vibration off", ["down"] * 5 + ["left"], settings_image(vibro=False), False),
            ("backlight time 5 s", ["down"] * 2 + ["left"] * 3, settings_image(delay_ms=5000), False),
            ("contrast +1", ["right"], settings_image(contrast=1), False),
        ]
        for name, keys, expected, note in cases:
            with self.subTest(name):
                stored, tones = self.stored_after(settings_image(), keys)
                self.assertEqual(stored, expected)
                self.assertEqual(any(re.search(r"freq=52\d\.", tone) for tone in tones), note, tones)

    def test_leaving_unchanged_rewrites_the_file_and_keeps_an_odd_value(self):
        odd = settings_image(display=0.33)
        stored, _ = self.stored_after(odd, [])
        self.assertEqual(stored, odd)

    def test_stealth_locks_volume_and_vibration(self):
        stored, tones = self.stored_after(settings_image(), ["down"] * 4 + [("left", False), "down", ("left", False)], stealth=True)
        self.assertEqual(stored, settings_image())
        self.assertEqual(tones, [])


if __name__ == "__main__":
    unittest.main()
