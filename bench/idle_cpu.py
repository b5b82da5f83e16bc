#!/usr/bin/env python3
"""Processor time of the whole korvex-sim process (every thread: firmware tasks, the kernel's tick,
the board's interrupt, USB, control and model threads) while the device idles on its home screen
with the card mounted and USB plugged, against a host process that only wakes once a millisecond
(what one 1 kHz tick costs on this host), measured over the same span.

Usage: bench/idle_cpu.py [BUILD_DIR] [--seconds N]
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from korvex_sim import Sim  # noqa: E402

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
TICKER = "import time\nwhile True: time.sleep(0.001)\n"
CLOCK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User plus system time of every thread of a process, so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK


def threads(pid):
    """{thread name: seconds of processor time} of a process's threads, so far."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as stat:
                text = stat.read()
        except FileNotFoundError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text.rsplit(")", 1)[1].split()
        result[name] = result.get(name, 0) + (int(fields[11]) + int(fields[12])) / CLOCK
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    parser.add_argument("--seconds", type=float, default=30.0, help="measured span")
    args = parser.parse_args()
    with Sim(sim=os.path.join(args.build, "korvex-sim")) as sim:
        sim.wait_console(BOOTED)
        sim.wait_console(CARD_MOUNTED)
        usb = sim.control("usb state")
        if "configured" not in usb:
            raise RuntimeError(f"USB not configured: {usb}")
        time.sleep(2.0)  # the boot's own work (animation choice, card scan) settles
        ticker = subprocess.Popen([sys.executable, "-c", TICKER])
        try:
            time.sleep(0.5)
            start = time.monotonic()
            board_before, ticker_before = cpu_seconds(sim.proc.pid), cpu_seconds(ticker.pid)
            threads_before = threads(sim.proc.pid)
            time.sleep(args.seconds)
            board_used = cpu_seconds(sim.proc.pid) - board_before
            ticker_used = cpu_seconds(ticker.pid) - ticker_before
            threads_after = threads(sim.proc.pid)
            span = time.monotonic() - start
        finally:
            ticker.kill()
            ticker.wait()
        if sim.proc.poll() is not None:
            raise RuntimeError("korvex-sim ended while idling")
    busiest = sorted(((threads_after[name] - threads_before.get(name, 0), name) for name in threads_after),
                     reverse=True)[:5]
    print(f"idle board, whole process over {span:.1f} s: {board_used * 1000:8.1f} ms CPU = "
          f"{board_used / span * 100:6.3f} % of a core")
    print(f"host 1 kHz ticker, same span:          {ticker_used * 1000:8.1f} ms CPU = "
          f"{ticker_used / span * 100:6.3f} % of a core")
    ratio = board_used / ticker_used if ticker_used > 0 else float("inf")
    print(f"ratio board/ticker: {ratio:.3f}")
    print("busiest threads: " + ", ".join(f"{name} {used * 1000:.0f} ms" for used, name in busiest))
    print(f"RESULT idle_cpu board {board_used / span * 100:.3f} %core ticker {ticker_used / span * 100:.3f} "
          f"ratio {ratio:.3f}")


if __name__ == "__main__":
    main()
