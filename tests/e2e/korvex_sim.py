"""Drives korvex-sim from outside for end-to-end tests: the board client (tools/python/korvex_board.py)
under the names the tests use, and helpers that make card images."""

import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/python"))

from korvex_board import (DEFAULT_TIMEOUT, KEYS, SIM, WARP_TIMEOUT, Control, ControlError,  # noqa: E402,F401
                          Simulator as Sim, Terminal)


CARD_BYTES = 256 * 1024 * 1024


def mtools(command, image, offset, *args):
    """Runs an mtools command on the FAT volume at byte `offset` of a card image; its output."""
    done = subprocess.run([command, "-i", f"{image}@@{offset}", *args], capture_output=True,
                          env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
    assert done.returncode == 0, f"{command} {args}: {done.stderr.decode()}"
    return done.stdout


def make_card(data_dir, files=None):
    """The board's card image in data_dir, FAT32 made by mkfs.fat, holding files ({card path: bytes,
    text, or None for an empty folder}); folders are made as needed. Returns the image's path."""
    image = os.path.join(data_dir, "sd.img")
    with open(image, "wb") as card:
        card.truncate(CARD_BYTES)
    subprocess.run(["mkfs.fat", "-F", "32", image], check=True, capture_output=True)
    made = set()
    for path, content in (files or {}).items():
        parts = path.strip("/").split("/")
        for depth in range(1, len(parts) + (content is None)):
            folder = "/".join(parts[:depth])
            if folder not in made:
                mtools("mmd", image, 0, "::/" + folder)
                made.add(folder)
        if content is None:
            continue
        host = os.path.join(data_dir, "upload")
        with open(host, "wb") as out:
            out.write(content if isinstance(content, bytes) else content.encode())
        mtools("mcopy", image, 0, host, "::/" + path.strip("/"))
        os.remove(host)
    return image


class ScreenWatch:
    """Looks at the display every 10 ms in the background, on a control connection of its own, and
    keeps every distinct picture seen, in order; for checking pictures taken by other means while
    the display may change. Use as a context manager; `seen` holds the pictures."""

    def __init__(self, sim):
        self.seen = []
        self._control = Control(sim.data_dir)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.is_set():
            rows = self._control.screen()
            if rows not in self.seen:
                self.seen.append(rows)
            time.sleep(0.01)

    def __enter__(self):
        self._thread.start()
        # The picture before anything else happens is always seen.
        while not self.seen and self._thread.is_alive():
            time.sleep(0.005)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        # So is the picture after it: a change just before the end falls between two looks.
        rows = self._control.screen()
        if rows not in self.seen:
            self.seen.append(rows)
        self._control.close()
