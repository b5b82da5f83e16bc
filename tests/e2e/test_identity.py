"""Device identity from the board's OTP record, for each record layout, as `device_info` shows it."""

import json
import os
import re
import tempfile
import unittest

from korvex_sim import Sim, Terminal

BASE = {"timestamp": 1767225600, "board_version": 12, "target": 18, "body": 9, "connect": 0,
        "display": 1, "color": 1, "region": 2, "name": "Quill"}

# (OTP record, expected hardware_otp_ver, name (None: no name line), region, colour)
CASES = [
    ({**BASE, "version": 2}, b"2", b"Quill", b"2", b"1"),
    ({**BASE, "version": 1}, b"1", b"Quill", b"2", b"1"),
    # Version 0 has no header: it is recognised by a first byte (the board version) of at most 10.
    ({**BASE, "version": 0, "board_version": 9}, b"0", b"Quill", b"0", b"0"),
    ({**BASE, "version": 0}, b"-1", None, b"0", b"0"),
    # The second half of a version 2 record never programmed: no colour, region or name.
    ({**BASE, "version": 2, "color": 255}, b"2", None, b"0", b"0"),
    ({"version": "empty"}, b"-2", None, b"0", b"0"),
    # Never programmed at all reads as an unknown layout.
    ({"version": "blank"}, b"-1", None, b"0", b"0"),
]


class IdentityTest(unittest.TestCase):
    def test_each_record_layout(self):
        for otp, otp_version, name, region, color in CASES:
            with self.subTest(otp=otp), tempfile.TemporaryDirectory(prefix="korvex-id-") as data_dir:
                with open(os.path.join(data_dir, "board.json"), "w", encoding="utf-8") as profile:
                    json.dump({"otp": otp}, profile)
                with Sim(data_dir=data_dir) as sim, Terminal(sim) as terminal:
                    terminal.greeting()
                    pairs = dict(re.findall(rb"(\S+) *: (.*?)\r\n", terminal.run("device_info")))
                    self.assertEqual(pairs[b"hardware_otp_ver"], otp_version)
                    self.assertEqual(pairs.get(b"hardware_name"), name)
                    self.assertEqual(pairs[b"hardware_region"], region)
                    self.assertEqual(pairs[b"hardware_color"], color)


if __name__ == "__main__":
    unittest.main()
