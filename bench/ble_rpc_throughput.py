#!/usr/bin/env python3
"""Storage throughput over RPC through the simulated radio (korvex-ble bridge to the serial service)
against the same transfer over the USB serial PTY in the same run; every read-back is checked.

Usage: bench/ble_rpc_throughput.py [BUILD_DIR] [--kib N]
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
from korvex_sim import Sim, make_card  # noqa: E402

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
RPC_OPEN = r"\[BtSrv\] \x1b\[0mOpen RPC connection"
SETTINGS_ON = bytes([0x19, 0, 1, 0, 0, 0, 0, 0, 1])


def transfer(tool, device, upload, back, remote):
    """Seconds to write and to read back the file; fails when the copy differs."""
    start = time.monotonic()
    subprocess.run([tool, device, "write", upload, remote], check=True, capture_output=True, timeout=900)
    written = time.monotonic()
    subprocess.run([tool, device, "read", remote, back], check=True, capture_output=True, timeout=900)
    read = time.monotonic()
    with open(upload, "rb") as a, open(back, "rb") as b:
        if hashlib.md5(a.read()).digest() != hashlib.md5(b.read()).digest():
            sys.exit("read-back differs from what was written over " + device)
    return written - start, read - written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    parser.add_argument("--kib", type=int, default=512, help="KiB written and read back")
    args = parser.parse_args()
    korvex_sim.SIM = os.path.join(args.build, "korvex-sim")
    tool = os.path.join(args.build, "korvex-rpc")
    central = os.path.join(args.build, "korvex-ble")
    size = args.kib * 1024
    work = tempfile.mkdtemp(prefix="korvex-bench-ble-")
    upload = os.path.join(work, "upload.bin")
    back = os.path.join(work, "back.bin")
    with open(upload, "wb") as out:
        out.write(random.Random(3).randbytes(size))
    make_card(work, {"/.int/.bt.settings": SETTINGS_ON})

    with Sim(data_dir=work) as sim:
        sim.wait_console(BOOTED)
        sim.wait_console(r"\[BleGap\] \x1b\[0mStart advertising")
        link = os.path.join(work, "ble-link")
        bridge = subprocess.Popen([central, os.path.join(work, "ble.sock"), "bridge", link, "--keys",
                                   os.path.join(work, "central.json")], stdin=subprocess.PIPE, text=True,
                                  stdout=subprocess.DEVNULL)
        try:
            sim.wait_console(r"Pass key request event")
            time.sleep(0.2)
            bridge.stdin.write(sim.control("radio passkey").split()[1].zfill(6) + "\n")
            bridge.stdin.flush()
            sim.wait_console(RPC_OPEN)
            while not os.path.exists(link):
                time.sleep(0.05)
            ble_write, ble_read = transfer(tool, "rpc:" + link, upload, back, "/ext/bench_ble.bin")
            usb_write, usb_read = transfer(tool, os.path.join(work, "usb0"), upload, back, "/ext/bench_usb.bin")
            credit = sim.control("radio credit")
        finally:
            bridge.kill()
    subprocess.run(["rm", "-rf", work], check=False)
    if " overruns=0 " not in credit:
        sys.exit("the central wrote beyond its credit: " + credit)
    kib = size / 1024
    print(f"USB RPC storage write ({args.kib} KiB): {kib / usb_write:9.1f} KiB/s")
    print(f"USB RPC storage read  ({args.kib} KiB): {kib / usb_read:9.1f} KiB/s")
    print(f"BLE RPC storage write ({args.kib} KiB): {kib / ble_write:9.1f} KiB/s  (ratio to USB {usb_write / ble_write:.3f})")
    print(f"BLE RPC storage read  ({args.kib} KiB): {kib / ble_read:9.1f} KiB/s  (ratio to USB {usb_read / ble_read:.3f})")
    print(f"flow control on the air: {credit[3:]}")


if __name__ == "__main__":
    main()
