"""The Bluetooth settings application driven with the board's keys: the on/off switch applied when
the application closes, and forgetting every paired device."""

import os
import subprocess
import time
import unittest

from korvex_sim import Terminal
from test_bluetooth import ADVERTISING, BluetoothBoard, saved_struct
from test_rpc import TOOL, TOOL_TIMEOUT
from test_settings_apps import STOPPED, new_screen

WAIT = 30


class BtSettingsTest(BluetoothBoard, unittest.TestCase):
    def open_settings(self):
        terminal = Terminal(self.sim)
        terminal.greeting()
        terminal.close()
        before = self.sim.screen()
        done = subprocess.run([TOOL, os.path.join(self.sim.data_dir, "usb0"), "app", "start", "Bluetooth"],
                              capture_output=True, timeout=TOOL_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return self.sim.wait_screen(new_screen(before), timeout=WAIT)

    def press(self, key):
        before = self.sim.screen()
        self.assertEqual(self.sim.control(f"key press {key}"), "ok")
        return self.sim.wait_screen(new_screen(before), timeout=WAIT)

    def close_settings(self):
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("key press back"), "ok")
        self.sim.wait_console(STOPPED, since=mark, timeout=WAIT)

    def scan(self):
        return self.run_central("scan")[1]

    def test_switch_applies_on_close_and_survives_reset(self):
        self.start(files={})
        self.sim.wait_console(r"Failed to load settings, using defaults")
        self.open_settings()
        self.press("right")
        # Chosen, not applied yet.
        self.assertIn("nothing advertises", self.scan())
        mark = self.sim.mark()
        self.close_settings()
        self.sim.wait_console(ADVERTISING, since=mark, timeout=WAIT)
        self.wait_advertising()
        self.assertIn("connectable: yes", self.scan())

        mark = self.sim.mark()
        self.sim.reset()
        self.sim.wait_console(ADVERTISING, since=mark, timeout=WAIT)
        self.open_settings()
        self.press("left")
        mark = self.sim.mark()
        self.close_settings()
        self.sim.wait_console(r"\[BleGap\] \x1b\[0mStop advertising", since=mark, timeout=WAIT)
        deadline = time.time() + WAIT
        while "nothing advertises" not in self.scan() and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn("nothing advertises", self.scan())
        mark = self.sim.mark()
        self.sim.reset()
        self.sim.wait_console(r"\[BtSettings\]|\[SavedStruct\] \x1b\[0mLoading \"/int/.bt.settings\"", since=mark)
        time.sleep(1)
        self.assertIn("nothing advertises", self.scan())
        self.assertEqual(saved_struct(self.card_file("/.int/.bt.settings"))[2], b"\x00")

    def saved_keys(self):
        """The payload of the bond file on the card, empty while it is not (fully) there."""
        try:
            with open(self.card_file("/.int/.bt.keys"), "rb") as f:
                return f.read()[8:]
        except (OSError, subprocess.CalledProcessError, AssertionError):
            return b""

    def test_forget_all_devices_removes_the_bond_and_keeps_advertising(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        code, out, _, _ = self.pair()
        self.assertEqual(code, 0, out)
        self.assertIn("bonds=1", self.sim.control("radio state"))
        # The file may be in the middle of being saved when the card is read.
        deadline = time.time() + WAIT
        while True:
            payload = self.saved_keys()
            if len(payload) >= 32 or time.time() > deadline:
                break
            time.sleep(0.2)
        old_keys = payload[:32]
        self.assertEqual(len(old_keys), 32)

        self.open_settings()
        self.press("down")
        confirm = self.press("ok")
        self.assertTrue(any("#" in row for row in confirm[:12]))
        mark = self.sim.mark()
        self.press("right")
        self.sim.wait_console(r"\[BtKeyStorage\] \x1b\[0mRoot keys regen", since=mark, timeout=WAIT)
        self.sim.wait_console(ADVERTISING, since=mark, timeout=WAIT)
        self.assertIn("bonds=0", self.sim.control("radio state"))
        deadline = time.time() + WAIT
        while time.time() < deadline:
            magic, version, payload = saved_struct(self.card_file("/.int/.bt.keys"))
            if len(payload) == 32 and payload != old_keys:
                break
            time.sleep(0.2)
        self.assertEqual((magic, version, len(payload)), (0x18, 1, 32))
        self.assertNotEqual(payload, old_keys)
        # The popup returns to the list by itself; the switch was not touched.
        time.sleep(2)
        self.close_settings()
        self.assertEqual(saved_struct(self.card_file("/.int/.bt.settings"))[2], b"\x01")
        # The central's bond is gone: it is asked for a passkey again.
        code, out = self.run_central("battery")
        self.assertNotEqual(code, 0)
        self.assertIn("Enter the passkey", out)


if __name__ == "__main__":
    unittest.main()
