#!/usr/bin/env python3
"""Storage throughput over RPC on the board's USB serial PTY (payload bytes per second, korvex-rpc
write and read of one file), against a raw byte copy through the same PTY (the command line's
`echo`) in the same run.

Usage: bench/rpc_throughput.py [BUILD_DIR] [--mib N]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from cli_echo_pty import ROUNDS, payload, pump  # noqa: E402
from korvex_sim import Sim, Terminal  # noqa: E402

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, capture_output=True, timeout=600)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    parser.add_argument("--mib", type=int, default=4, help="MiB written and read back")
    args = parser.parse_args()
    tool = os.path.join(args.build, "korvex-rpc")
    size = args.mib * 1024 * 1024
    work = tempfile.mkdtemp(prefix="korvex-bench-rpc-")
    upload = os.path.join(work, "upload.bin")
    with open(upload, "wb") as out:
        out.write(random.Random(1).randbytes(size))

    with Sim(sim=os.path.join(args.build, "korvex-sim")) as sim:
        sim.wait_console(BOOTED)
        sim.wait_console(CARD_MOUNTED)
        data = payload(256 * 1024)
        with Terminal(sim) as terminal:
            terminal.greeting()
            terminal.write("echo\r")
            terminal.expect(b"echo\r\n")
            raw = max(len(data) / pump(terminal.fd, data) for _ in range(ROUNDS))
            terminal.write(b"\x03")
            terminal.expect(Terminal.PROMPT)
        usb = os.path.join(sim.data_dir, "usb0")
        write = size / min(timed([tool, usb, "write", upload, "/ext/bench.bin"]) for _ in range(ROUNDS))
        read = size / min(timed([tool, usb, "read", "/ext/bench.bin", os.path.join(work, "back.bin")])
                          for _ in range(ROUNDS))
    subprocess.run(["rm", "-rf", work], check=False)
    print(f"raw copy through the PTY (echo): {raw / 1024:10.1f} KiB/s")
    print(f"RPC storage write ({args.mib} MiB):     {write / 1024:10.1f} KiB/s  (ratio {write / raw:.3f})")
    print(f"RPC storage read ({args.mib} MiB):      {read / 1024:10.1f} KiB/s  (ratio {read / raw:.3f})")
    print(f"RESULT rpc_write board {write / 1e6:.3f} MB/s cli_echo {raw / 1e6:.3f} ratio {write / raw:.3f}")
    print(f"RESULT rpc_read board {read / 1e6:.3f} MB/s cli_echo {raw / 1e6:.3f} ratio {read / raw:.3f}")


if __name__ == "__main__":
    main()
