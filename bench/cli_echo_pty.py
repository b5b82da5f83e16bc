#!/usr/bin/env python3
"""Throughput of the command line's `echo` through the board's USB serial PTY, in bytes per second,
against a plain PTY whose other end echoes in a loop, measured in the same run.

Usage: bench/cli_echo_pty.py [KORVEX_SIM] [--bytes N]
"""

import argparse
import os
import select
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from korvex_sim import Sim, Terminal  # noqa: E402

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
ROUNDS = 3


def payload(size):
    """Printable bytes only: the echo command ends at Ctrl+C, and the shell sees nothing else."""
    pattern = bytes(range(0x20, 0x7F))
    return (pattern * (size // len(pattern) + 1))[:size]


def pump(fd, data, timeout=120.0):
    """Writes `data` to `fd` while reading the echo back; returns the seconds until the last byte
    came back. Fails if the echo differs."""
    received = bytearray()
    sent = 0
    start = time.monotonic()
    deadline = start + timeout
    while len(received) < len(data):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise RuntimeError(f"echo stalled after {len(received)} of {len(data)} bytes")
        readable, writable, _ = select.select([fd], [fd] if sent < len(data) else [], [], remaining)
        if readable:
            received += os.read(fd, 65536)
        if writable:
            try:
                sent += os.write(fd, data[sent:sent + 4096])
            except BlockingIOError:
                pass
    elapsed = time.monotonic() - start
    if bytes(received) != data:
        raise RuntimeError("echo came back changed")
    return elapsed


def make_raw(fd):
    iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
    cflag = (cflag & ~(termios.CSIZE | termios.PARENB)) | termios.CS8 | termios.CREAD | termios.CLOCAL
    termios.tcsetattr(fd, termios.TCSANOW, [0, 0, cflag, 0, ispeed, ospeed, cc])


def plain_pty_rate(data):
    """A PTY whose master end a thread echoes back: the host's own cost of the same traffic."""
    master, slave = os.openpty()
    make_raw(slave)
    stop = threading.Event()

    def echo_loop():
        while not stop.is_set():
            readable, _, _ = select.select([master], [], [], 0.1)
            if readable:
                chunk = os.read(master, 65536)
                view = memoryview(chunk)
                while view:
                    view = view[os.write(master, view):]

    echo = threading.Thread(target=echo_loop, daemon=True)
    echo.start()
    os.set_blocking(slave, False)
    try:
        return max(len(data) / pump(slave, data) for _ in range(ROUNDS))
    finally:
        stop.set()
        echo.join()
        os.close(slave)
        os.close(master)


def board_rate(data, sim_path=None):
    """The board's `echo` command over its USB serial channel."""
    with Sim(sim=sim_path) as sim:
        sim.wait_console(BOOTED)
        with Terminal(sim) as terminal:
            terminal.greeting()
            terminal.write("echo\r")
            terminal.expect(b"echo\r\n")
            rate = max(len(data) / pump(terminal.fd, data) for _ in range(ROUNDS))
            terminal.write(b"\x03")
            terminal.expect(Terminal.PROMPT)
            return rate


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("sim", nargs="?", default=None, help="korvex-sim to run (default: build/korvex-sim)")
    parser.add_argument("--bytes", type=int, default=256 * 1024, help="bytes echoed per round")
    args = parser.parse_args()
    data = payload(args.bytes)
    plain = plain_pty_rate(data)
    board = board_rate(data, args.sim)
    print(f"plain PTY echo loop:        {plain / 1024:10.1f} KiB/s")
    print(f"board echo over USB serial: {board / 1024:10.1f} KiB/s")
    print(f"ratio board/plain:          {board / plain:10.4f}")
    print(f"RESULT cli_echo board {board / 1e6:.3f} MB/s plain_pty {plain / 1e6:.3f} ratio {board / plain:.4f}")


if __name__ == "__main__":
    main()
