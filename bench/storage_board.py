#!/usr/bin/env python3
"""Storage API throughput on the board: `storage copy` (the file read and written through the storage
service, the FAT layer and the SD driver on the card model) and `storage md5` (read), run from the
command line, with the copy's MD5 checked against the file uploaded; wall time and the korvex-sim
process's CPU time per MB, against the same copy and MD5 on the host's file system in the same run.

Usage: bench/storage_board.py [BUILD_DIR] [--mib N]
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from idle_cpu import cpu_seconds  # noqa: E402
from korvex_sim import Sim, Terminal  # noqa: E402

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
ROUNDS = 3


def best(runs):
    """(seconds, cpu seconds) of the fastest run."""
    return min(runs)


def board_runs(sim, terminal, size, digest):
    copies, reads = [], []
    for _ in range(ROUNDS):
        terminal.run("storage remove /ext/copy.bin")
        cpu, start = cpu_seconds(sim.proc.pid), time.monotonic()
        answer = terminal.run("storage copy /ext/bench.bin /ext/copy.bin", timeout=300)
        copies.append((time.monotonic() - start, cpu_seconds(sim.proc.pid) - cpu))
        if answer.strip():
            raise RuntimeError(f"storage copy: {answer!r}")
        cpu, start = cpu_seconds(sim.proc.pid), time.monotonic()
        answer = terminal.run("storage md5 /ext/copy.bin", timeout=300)
        reads.append((time.monotonic() - start, cpu_seconds(sim.proc.pid) - cpu))
        found = re.search(rb"[0-9a-f]{32}", answer)
        if not found or found.group(0).decode() != digest:
            raise RuntimeError(f"copy on the card differs: {answer!r}, uploaded {digest}")
    terminal.run("storage remove /ext/copy.bin")
    return best(copies), best(reads)


def host_runs(work, source, digest):
    copies, reads = [], []
    target = os.path.join(work, "copy.bin")
    for _ in range(ROUNDS):
        if os.path.exists(target):
            os.remove(target)
        cpu, start = time.process_time(), time.monotonic()
        with open(source, "rb") as src, open(target, "wb") as dst:
            shutil.copyfileobj(src, dst, 4096)
            dst.flush()
            os.fsync(dst.fileno())
        copies.append((time.monotonic() - start, time.process_time() - cpu))
        cpu, start = time.process_time(), time.monotonic()
        md5 = hashlib.md5()
        with open(target, "rb") as src:
            for chunk in iter(lambda: src.read(4096), b""):
                md5.update(chunk)
        reads.append((time.monotonic() - start, time.process_time() - cpu))
        if md5.hexdigest() != digest:
            raise RuntimeError("host copy differs")
    return best(copies), best(reads)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    parser.add_argument("--mib", type=int, default=2, help="MiB in the copied file")
    args = parser.parse_args()
    size = args.mib * 1024 * 1024
    mb = size / 1e6
    work = tempfile.mkdtemp(prefix="korvex-bench-storage-")
    try:
        upload = os.path.join(work, "bench.bin")
        data = random.Random(2).randbytes(size)
        with open(upload, "wb") as out:
            out.write(data)
        digest = hashlib.md5(data).hexdigest()
        with Sim(sim=os.path.join(args.build, "korvex-sim")) as sim:
            sim.wait_console(BOOTED)
            sim.wait_console(CARD_MOUNTED)
            usb = os.path.join(sim.data_dir, "usb0")
            subprocess.run([os.path.join(args.build, "korvex-rpc"), "-q", usb, "write", upload, "/ext/bench.bin"],
                           check=True, capture_output=True, timeout=300)
            with Terminal(sim) as terminal:
                terminal.greeting()
                (copy_s, copy_cpu), (read_s, read_cpu) = board_runs(sim, terminal, size, digest)
        (host_copy_s, host_copy_cpu), (host_read_s, host_read_cpu) = host_runs(work, upload, digest)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for name, seconds, cpu, host_seconds, host_cpu in (("copy", copy_s, copy_cpu, host_copy_s, host_copy_cpu),
                                                       ("md5 read", read_s, read_cpu, host_read_s, host_read_cpu)):
        print(f"board storage {name:8} {mb / seconds:8.2f} MB/s, {cpu / mb * 1000:7.1f} ms CPU per MB; "
              f"host {mb / host_seconds:8.2f} MB/s, {host_cpu / mb * 1000:6.1f} ms CPU per MB; "
              f"ratio {host_seconds / seconds:.4f}")
        key = name.replace(" ", "_")
        print(f"RESULT storage_{key} board {mb / seconds:.2f} MB/s host {mb / host_seconds:.2f} "
              f"ratio {host_seconds / seconds:.4f} cpu_ms_per_MB {cpu / mb * 1000:.1f}")


if __name__ == "__main__":
    main()
