"""The virtual display: frames a host sends over RPC are what the display shows while its session
lasts."""

import unittest

from korvex_sim import Sim, Terminal
from test_rpc import BOOTED, CARD_MOUNTED, formatted_data_dir

WIDTH, HEIGHT = 128, 64
WAIT = 20


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def field(number, payload):
    """A length-delimited protobuf field."""
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def frame_bytes(ink):
    """The frame buffer layout: 8 pages of 128 column bytes, bit 0 the top row of its page."""
    data = bytearray(WIDTH * HEIGHT // 8)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            if ink(x, y):
                data[(y // 8) * WIDTH + x] |= 1 << (y % 8)
    return bytes(data)


def start_virtual_display(ink):
    """PB_Main with command id 1 and a virtual display start (field 26) whose first frame (field 1)
    carries the data (field 1)."""
    body = bytes([0x08, 0x01]) + field(26, field(1, field(1, frame_bytes(ink))))
    return varint(len(body)) + body


def checkers(x, y):
    return (x // 8 + y // 8) % 2 == 0


class VirtualDisplayTest(unittest.TestCase):
    def test_host_frame_is_shown_until_the_session_ends(self):
        with Sim(data_dir=formatted_data_dir()) as sim:
            sim.own_dir = True
            sim.wait_console(BOOTED)
            sim.wait_console(CARD_MOUNTED)
            expected = ["".join("#" if checkers(x, y) else "." for x in range(WIDTH)) for y in range(HEIGHT)]
            terminal = Terminal(sim)
            terminal.greeting()
            terminal.write(b"start_rpc_session\r")
            terminal.expect(b"start_rpc_session\r\n")
            terminal.write(start_virtual_display(checkers))
            sim.wait_screen(lambda rows: rows == expected, timeout=WAIT)
            # The session's end takes the virtual display away.
            terminal.close()
            sim.wait_screen(lambda rows: rows != expected, timeout=WAIT)


if __name__ == "__main__":
    unittest.main()
