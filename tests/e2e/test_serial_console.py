"""The debug console on the USART: the log reaches DIR/usart (and console.log) as it happens."""

import os
import re
import select
import termios
import time
import unittest

from korvex_sim import Sim

BOOTED = r"Startup complete"


def open_raw(path, timeout=20):
    # The link appears when the board creates the line; nothing signals that.
    deadline = time.monotonic() + timeout
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} never appeared")
        time.sleep(0.02)
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    attrs = termios.tcgetattr(fd)
    attrs[0] = attrs[1] = attrs[3] = 0
    attrs[2] |= termios.CS8 | termios.CREAD | termios.CLOCAL
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def read_until(fd, pattern, timeout=20):
    data = b""
    deadline = time.monotonic() + timeout
    while not re.search(pattern, data):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise AssertionError(f"never saw {pattern!r}; got {data[-500:]!r}")
        if select.select([fd], [], [], remaining)[0]:
            try:
                data += os.read(fd, 4096)
            except BlockingIOError:
                pass
    return data


class SerialConsoleTest(unittest.TestCase):
    def test_log_lines_reach_the_usart_terminal_and_console_log(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            # The card's mount ends first; then pulling the card logs its removal.
            sim.wait_console(r"SD card mount")
            fd = open_raw(os.path.join(sim.data_dir, "usart"))
            try:
                self.assertEqual(sim.control("card remove"), "ok")
                line = read_until(fd, rb"\[StorageExt\] \x1b\[0mcard removed\r\n")
                self.assertRegex(line, rb"\d+ \x1b\[0;32m\[I\]\[StorageExt\] \x1b\[0mcard removed\r\n")
            finally:
                os.close(fd)
            sim.quit()
            with open(os.path.join(sim.data_dir, "console.log"), "rb") as log:
                self.assertIn(b"card removed", log.read())


if __name__ == "__main__":
    unittest.main()
