"""Key timing end to end: the board's key models, the input service and its `input dump` command."""

import re
import unittest

from korvex_sim import Sim, Terminal

EVENT = re.compile(rb"key: (\w+) type: (\w+)")


class KeysTest(unittest.TestCase):
    def dump_while(self, sim, presses):
        """Runs `input dump`, performs the control commands in `presses`, and returns the events seen
        until the last Release, as (key, type) pairs."""
        with Terminal(sim) as terminal:
            terminal.greeting()
            terminal.write(b"input dump\r")
            terminal.expect("Press CTRL+C to stop")
            for command in presses:
                self.assertEqual(sim.control(command), "ok")
            releases = sum(1 for command in presses if command.startswith("key press"))
            output = b""
            while output.count(b"type: Release") < releases:
                output += terminal.expect(b"type: Release")
            terminal.write(b"\x03")
            terminal.expect(Terminal.PROMPT)
        return [(key.decode(), kind.decode()) for key, kind in EVENT.findall(output)]

    def test_click_gives_press_short_release(self):
        with Sim() as sim:
            events = self.dump_while(sim, ["key press ok 80"])
            self.assertEqual(events, [("OK", "Press"), ("OK", "Short"), ("OK", "Release")])

    def test_hold_gives_long_then_repeats(self):
        # Long at 300 ms, then a Repeat every 150 ms from 450 ms: a 1000 ms hold has 4 of them. The
        # exact counts against kernel time are the input service's unit tests; here the host's
        # scheduling may move the release by a period.
        with Sim() as sim:
            events = self.dump_while(sim, ["key press up 1000"])
            self.assertEqual(events[0], ("Up", "Press"))
            self.assertEqual(events[1], ("Up", "Long"))
            repeats = [event for event in events if event[1] == "Repeat"]
            self.assertIn(len(repeats), (3, 4, 5))
            self.assertEqual(events[2:2 + len(repeats)], repeats)
            self.assertEqual(events[-1], ("Up", "Release"))
            self.assertNotIn(("Up", "Short"), events)

    def test_every_key_reaches_the_input_service(self):
        keys = {"up": "Up", "down": "Down", "left": "Left", "right": "Right", "ok": "OK", "back": "Back"}
        with Sim() as sim:
            events = self.dump_while(sim, [f"key press {key} 60" for key in keys])
            presses = [key for key, kind in events if kind == "Press"]
            self.assertEqual(presses, list(keys.values()))


if __name__ == "__main__":
    unittest.main()
