"""Drives korvex-sim from outside for end-to-end tests: the board client (tools/python/korvex_board.py)
under the names the tests use, and helpers that make card images."""

import os
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/python"))

from korvex_board import (DEFAULT_TIMEOUT, KEYS, SIM, WARP_TIMEOUT, Control, ControlError,  # noqa: E402,F401
                          Simulator as Sim, Terminal)


CARD_BYTES = 256 * 1024 * 1024


def read_png(path):
    """A PNG's width, height, bit depth and colour type, and its rows (filter byte first) inflated."""
    with open(path, "rb") as png:
        data = png.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, header = 8, b"", b""
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    return width, height, header[8], header[9], zlib.decompress(idat)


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
