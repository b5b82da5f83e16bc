"""The power service and the Power settings application on the board: the status-bar battery, the
charging colours, the low-battery countdown, power-off with and without USB, reboots and the
`power` command."""

import time
import unittest

from korvex_sim import Sim, Terminal

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
# The battery's slot in the status bar: the right-most, 26 columns wide from column 99.
SLOT_X = 99
BAR_ROW = 4


def status_bar(rows):
    """The status bar is drawn (nothing full-screen is open): its left corner and the bottom edge of
    its right group, which the charging mark does not reach."""
    return rows[0][0] == "#" and rows[11][SLOT_X - 2:126] == "#" * 29


def charging_mark(rows):
    """The lightning over the battery, reaching above its outline."""
    return status_bar(rows) and "#" in rows[1][SLOT_X + 7:SLOT_X + 17]


def bar_width(rows):
    row = rows[BAR_ROW][SLOT_X + 2:SLOT_X + 22]
    return len(row) - len(row.lstrip("#"))


def low_battery_dialog(rows):
    """The power-off dialog: no status bar, the speech bubble's top edge across the right half."""
    return not status_bar(rows) and rows[17][62:120] == "#" * 58


class PowerTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.close)
        self.sim.wait_console(BOOTED)

    def control(self, line):
        reply = self.sim.control(line)
        self.assertTrue(reply.startswith("ok"), reply)
        return reply

    def battery(self, settings):
        """Changes the battery and lets the service's next once-a-second look happen at once."""
        self.control("battery " + settings)
        self.control("warp 1000")

    def terminal(self):
        terminal = Terminal(self.sim)
        self.addCleanup(terminal.__exit__)
        terminal.greeting()
        return terminal

    def wait_changed(self, before):
        return self.sim.wait_screen(lambda rows: rows != before)

    def warp_past_the_countdown(self):
        """Warps beyond the 90 s countdown; the board may lose power before it answers."""
        try:
            self.sim.control("warp 100000")
        except OSError:
            pass

    def assert_powered_off(self):
        self.assertEqual(self.sim.proc.wait(20), 0)
        self.sim.wait_console("power lost: the battery is disconnected and no USB supply is present")

    def start_low_battery(self):
        """Battery below the gauge's shutdown voltage, no USB: returns the dialog's first screen."""
        self.battery("voltage=3000 usb=0")
        return self.sim.wait_screen(low_battery_dialog)


class StatusBarTest(PowerTest):
    def test_battery_bar_follows_the_charge_and_lightning_shows_charging(self):
        for charge in (100, 52, 3, 0):
            with self.subTest(charge=charge):
                self.battery(f"charge={charge} usb=0")
                rows = self.sim.wait_screen(lambda rows: status_bar(rows) and bar_width(rows) == (charge + 4) // 5)
                # Nothing above the outline while not charging.
                self.assertEqual(rows[1][SLOT_X + 7:SLOT_X + 17], "." * 10)
        self.battery("charge=60 usb=1")
        self.sim.wait_screen(charging_mark)


class ChargingLedTest(PowerTest):
    def wait_led(self, red, green):
        """Waits until the LED shows the colour; the LED has no event stream, so this looks every 20 ms."""
        self.control("warp 1000")
        expected = f"ok r={red} g={green} b=0 "
        deadline = time.monotonic() + 10
        while not self.sim.control("led").startswith(expected):
            self.assertLess(time.monotonic(), deadline, f"the LED never showed r={red} g={green}")
            time.sleep(0.02)

    def test_red_while_charging_green_when_full_off_without_usb(self):
        # The board starts on USB with the battery at 75 %.
        self.wait_led(255, 0)
        self.sim.control("trace led", multiline=True)
        for settings, red, green in (("charge=100", 0, 255), ("usb=0", 0, 0), ("usb=1 charge=80", 255, 0)):
            self.battery(settings)
            self.wait_led(red, green)
        # Each colour is set one channel at a time, so other mixes pass by on the way.
        colours = iter(" ".join(line.split()[1:4]) for line in self.sim.control("trace led", multiline=True)[1:])
        for expected in ("r=0 g=255 b=0", "r=0 g=0 b=0", "r=255 g=0 b=0"):
            self.assertIn(expected, colours)


class LowBatteryTest(PowerTest):
    def test_countdown_ends_in_power_off(self):
        first = self.start_low_battery()
        self.control("warp 1000")
        # The countdown moves on the dialog.
        self.sim.wait_screen(lambda rows: rows != first and low_battery_dialog(rows))
        self.warp_past_the_countdown()
        self.assert_powered_off()

    def test_usb_hides_the_dialog_and_restarts_the_countdown_hide_keeps_counting(self):
        self.start_low_battery()
        self.control("warp 40000")
        self.battery("usb=1")
        self.sim.wait_screen(status_bar)
        self.battery("usb=0")
        self.sim.wait_screen(low_battery_dialog)
        self.control("key press right")
        self.sim.wait_screen(status_bar)
        # Hidden, the count goes on from 90 s again: a count left at 50 s would have ended by now.
        self.control("warp 80000")
        self.assertEqual(self.sim.control("ping"), "ok")
        self.warp_past_the_countdown()
        self.assert_powered_off()

    def test_cancel_stops_the_countdown_ok_powers_off_at_once(self):
        self.start_low_battery()
        self.control("key press left")
        self.sim.wait_screen(status_bar)
        self.control("warp 120000")
        self.assertEqual(self.sim.control("ping"), "ok")
        self.assertIsNone(self.sim.proc.poll())
        self.assertTrue(status_bar(self.sim.screen()))
        # The answer lasts until the condition clears; then the dialog asks again.
        self.battery("usb=1")
        self.sim.wait_screen(charging_mark)
        self.battery("usb=0")
        self.sim.wait_screen(low_battery_dialog)
        # The board may power off before it answers the key press.
        self.assertIn(self.sim.control("key press ok"), ("ok", ""))
        self.assert_powered_off()


class PowerCommandTest(PowerTest):
    def test_power_off_on_usb_halts_on_the_unplug_screen(self):
        terminal = self.terminal()
        terminal.write(b"power off\r")
        terminal.expect(b"It's now safe to disconnect USB from your korvex\r\n")
        self.sim.wait_console("system halted")
        self.assertIn("Disconnect USB for safe shutdown", self.sim.console)
        self.assertTrue(self.control("state").startswith("ok halted"))
        rows = self.sim.screen()
        # White text on the picture's black panel.
        self.assertGreater(rows[20].count("#"), 100)
        self.assertIn(".", rows[27][10:118])

    def test_reboot_to_dfu(self):
        terminal = self.terminal()
        mark = self.sim.mark()
        terminal.write(b"power reboot2dfu\r")
        self.sim.wait_console("DFU loader active", since=mark)
        self.assertEqual(self.control("state"), "ok dfu")
        self.assertEqual(self.sim.quit(), 5)

    def test_reboot_starts_again_normally(self):
        terminal = self.terminal()
        mark = self.sim.mark()
        terminal.write(b"power reboot\r")
        self.sim.wait_console(BOOTED, since=mark)
        self.assertNotIn("DFU", self.sim.console[mark:])

    def test_usage_and_the_5v_switch(self):
        terminal = self.terminal()
        usage = (b"Usage:\r\npower <cmd> <args>\r\nCmd list:\r\n\toff\t - shutdown power\r\n\treboot\t - reboot\r\n"
                 b"\treboot2dfu\t - reboot to dfu bootloader\r\n\t5v <0 or 1>\t - enable or disable 5v ext\r\n")
        for line in ("power", "power nap", "power 3v3 1"):
            with self.subTest(line):
                self.assertEqual(terminal.run(line), usage)
        self.assertEqual(terminal.run("power 5v 2"), b"power_otg: illegal option -- 2\r\nusage: power_otg <1|0>")
        mark = self.sim.mark()
        self.assertEqual(terminal.run("power 5v 1"), b"")
        self.sim.wait_console(r"Postponing OTG enable: VBUS\(5\.0\) >= 4\.5v", since=mark)
        self.assertEqual(terminal.run("power 5v 0"), b"")


class PowerSettingsTest(PowerTest):
    def open_app(self, line):
        terminal = self.terminal()
        self.assertEqual(terminal.run(line), b"")
        return terminal, self.sim.wait_screen(lambda rows: not status_bar(rows))

    def key(self, key, before):
        """Presses a key and returns the screen it leads to, once that has stopped changing: a scene
        change draws its steps one by one, and the next key should meet the finished screen."""
        self.control(f"key press {key}")
        rows = self.wait_changed(before)
        for _ in range(50):
            time.sleep(0.1)
            again = self.sim.screen()
            if again == rows:
                return rows
            rows = again
        self.fail(f"the screen kept changing after {key}")

    def test_menu_reboot_to_dfu(self):
        _, menu = self.open_app("loader open Power")
        menu = self.key("down", menu)
        choices = self.key("ok", menu)
        # Back returns to the menu with "Reboot" still selected.
        self.assertEqual(self.key("back", choices), menu)
        choices = self.key("ok", menu)
        question = self.key("ok", choices)
        # Cancel goes back to the choices, which keep their place.
        self.assertEqual(self.key("left", question), choices)
        self.key("ok", choices)
        mark = self.sim.mark()
        self.control("key press right")
        self.sim.wait_console("DFU loader active", since=mark)
        self.assertEqual(self.sim.quit(), 5)

    def test_menu_reboot_korvex(self):
        _, menu = self.open_app("loader open Power")
        choices = self.key("ok", self.key("down", menu))
        question = self.key("ok", self.key("down", choices))
        mark = self.sim.mark()
        self.control("key press right")
        self.sim.wait_console(BOOTED, since=mark)
        self.assertNotIn("DFU loader active", self.sim.console[mark:])

    def test_battery_info_opens_directly_and_follows_the_battery(self):
        _, screen = self.open_app('loader open Power "Battery Info"')
        self.control("battery current=-300 charge=40")
        self.control("warp 2000")
        self.wait_changed(screen)
        self.control("key press back")
        # Back closes the application: the home screen with its status bar comes back.
        self.sim.wait_screen(status_bar)

    def test_off_question_cancel_closes_the_application(self):
        terminal, _ = self.open_app("loader open Power off")
        self.control("key press left")
        self.sim.wait_screen(status_bar)
        # The loader is free again.
        self.assertEqual(terminal.run("loader open Power off"), b"")

    def test_off_question_powers_off_without_usb(self):
        self.open_app("loader open Power off")
        self.control("battery usb=0")
        self.control("key press right")
        self.assert_powered_off()


if __name__ == "__main__":
    unittest.main()
