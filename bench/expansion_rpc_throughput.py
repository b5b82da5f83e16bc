#!/usr/bin/env python3
"""Storage throughput over RPC through the expansion port (korvex-module's bridge on the board's
USART, then korvex-rpc write and read of one file) at 115200 and 921600 baud, against the line's own
limit: baud / 10 bytes per second (8 data bits, a start and a stop bit per byte).

Usage: bench/expansion_rpc_throughput.py [BUILD_DIR] [--kib N]
"""

import argparse
import hashlib
import os
import random
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import korvex_sim  # noqa: E402
from korvex_sim import Sim  # noqa: E402
from module_peer import boot_listening  # noqa: E402

RATES = (115200, 921600)


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, capture_output=True, timeout=900)
    return time.monotonic() - start


def measure(build, baud, upload, back, size):
    """Payload bytes per second written and read back at `baud`; checks the copy came back whole."""
    with Sim() as sim:
        boot_listening(sim)
        link = os.path.join(sim.data_dir, "module")
        bridge = subprocess.Popen([os.path.join(build, "korvex-module"), os.path.join(sim.data_dir, "usart"),
                                   "--baud", str(baud), "bridge", link], stderr=subprocess.DEVNULL)
        try:
            while not os.path.exists(link):
                if bridge.poll() is not None:
                    sys.exit(f"korvex-module ended at {baud} baud")
                time.sleep(0.02)
            tool = os.path.join(build, "korvex-rpc")
            write = size / timed([tool, link, "write", upload, "/ext/bench.bin"])
            read = size / timed([tool, link, "read", "/ext/bench.bin", back])
        finally:
            bridge.terminate()
            bridge.wait(timeout=10)
    with open(upload, "rb") as sent, open(back, "rb") as received:
        if hashlib.md5(sent.read()).digest() != hashlib.md5(received.read()).digest():
            sys.exit(f"the file read back at {baud} baud differs from the one written")
    return write, read


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    parser.add_argument("--kib", type=int, default=64, help="KiB written and read back at each rate")
    args = parser.parse_args()
    korvex_sim.SIM = os.path.join(args.build, "korvex-sim")
    size = args.kib * 1024
    work = tempfile.mkdtemp(prefix="korvex-bench-expansion-")
    upload = os.path.join(work, "upload.bin")
    with open(upload, "wb") as out:
        out.write(random.Random(1).randbytes(size))
    for baud in RATES:
        write, read = measure(args.build, baud, upload, os.path.join(work, "back.bin"), size)
        limit = baud / 10
        print(f"{baud:7d} baud: line limit {limit / 1024:7.1f} KiB/s   "
              f"write {write / 1024:7.1f} KiB/s (ratio {write / limit:.3f})   "
              f"read {read / 1024:7.1f} KiB/s (ratio {read / limit:.3f})")
    subprocess.run(["rm", "-rf", work], check=False)


if __name__ == "__main__":
    main()
