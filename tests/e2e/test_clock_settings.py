"""Clock & Alarm driven with the board's keys: the clock set from its screen, and the daily alarm
made to ring by moving the board's calendar on."""

import re
import time
import unittest

from korvex_sim import Terminal
from test_settings_apps import WAIT, SettingsAppCase, settled

ALARM_SPAWNED = r"\[ClockSettingsAlarm\] \x1b\[0mspawning alarm thread"


def clock_screen(rows):
    """The settings screen: its labels start at the left edge."""
    return any("#" in row[:4] for row in rows[12:20])


def alarm_screen(rows):
    """The alarm: the clock picture at (5, 6) and nothing at the left edge."""
    return not any("#" in row[:4] for row in rows) and any("#" in row[5:52] for row in rows[6:45])


def boxes_on_row(row):
    """Column ranges of ink on one screen row, as (first, last) pairs."""
    return [(m.start(), m.end() - 1) for m in re.finditer("#+", row)]


class ClockSettingsTest(SettingsAppCase):

    def traces(self, channel, predicate):
        """Collects the board's trace of a channel until predicate(lines) holds; returns the lines."""
        lines = []
        deadline = time.monotonic() + WAIT
        while not predicate(lines):
            self.assertLess(time.monotonic(), deadline, f"{channel} trace never matched: {lines}")
            lines += self.sim.control(f"trace {channel}", multiline=True)[1:]
            time.sleep(0.05)
        return lines

    def date(self):
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            return terminal.run("date").decode()

    def test_time_set_on_the_screen_reaches_the_clock(self):
        self.assertEqual(self.sim.control("rtc time 2027-01-05 00:00:30"), "ok 2027-01-05 00:00:30")
        rows = self.start("Clock & Alarm")
        # The time boxes' top edges: three boxes 28 wide from x 32, 66 and 100.
        self.assertEqual(boxes_on_row(rows[4]), [(32, 59), (66, 93), (100, 127)])
        # Hour 00 up to 01, then the date's year (third box of the second row) up by three.
        self.keys("ok", "up", "ok", "down", "right", "right", "ok", *["up"] * 3, "ok")
        self.assertRegex(self.date(), r"2030-01-05 01:00:\d\d")
        self.assertRegex(self.sim.control("rtc time"), r"^ok 2030-01-05 01:00:\d\d$")
        self.close_with("back")

    def test_alarm_a_minute_ahead_rings_after_warp_until_a_key(self):
        self.assertEqual(self.sim.control("rtc time 2027-01-05 07:29:40"), "ok 2027-01-05 07:29:40")
        self.start("Clock & Alarm")
        # Alarm row: the hour up from 00 to 07, the minute down from 00 to 30, then switched on.
        self.keys("down", "down", "ok", *["up"] * 7, "right", *["down"] * 30, "right", "up", "ok")
        self.assertEqual(self.sim.control("rtc alarm"), "ok 07:30:00 on")

        self.sim.control("trace speaker", multiline=True)
        self.sim.control("trace vibro", multiline=True)
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("warp 30000"), "ok")
        self.sim.wait_console(ALARM_SPAWNED, since=mark, timeout=WAIT)
        self.sim.wait_screen(settled(alarm_screen), timeout=WAIT)
        # The signal: C7 and C4 in turn at full volume, with the motor on.
        speaker = self.traces("speaker", lambda lines: sum("freq=2093" in l or "freq=2098" in l for l in lines) >= 2
                              and any("freq=261" in l for l in lines))
        self.assertTrue(all(l.endswith("vol=1.000") for l in speaker if "freq=" in l and "freq=261" not in l), speaker)
        self.traces("vibro", lambda lines: any(l.endswith(" on") for l in lines))

        # It keeps ringing: two seconds later the signal is posted again.
        self.sim.control("trace speaker", multiline=True)
        self.assertEqual(self.sim.control("warp 2100"), "ok")
        self.traces("speaker", lambda lines: any("freq=2" in l and "freq=261" not in l for l in lines))

        # The calendar reaching the alarm again while it rings starts no second alarm.
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("rtc time 2027-01-06 07:29:59"), "ok 2027-01-06 07:29:59")
        self.assertEqual(self.sim.control("warp 1500"), "ok")
        self.sim.wait_console(ALARM_SPAWNED, since=mark, timeout=WAIT)

        # One key press ends it and the settings screen is back; nothing rings any more.
        self.assertEqual(self.sim.control("key press ok"), "ok")
        self.sim.wait_screen(settled(clock_screen), timeout=WAIT)
        self.sim.control("trace speaker", multiline=True)
        self.assertEqual(self.sim.control("warp 4000"), "ok")
        self.assertFalse([l for l in self.sim.control("trace speaker", multiline=True)[1:] if "freq=" in l])
        self.close_with("back")


if __name__ == "__main__":
    unittest.main()
