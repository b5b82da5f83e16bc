#!/usr/bin/env python3
"""Packs a relocatable object (already merged by `ld -r`) into a package: adds the manifest
(".kapmeta") and, with --assets, the assets section (".kapassets"), drops debug information and
writes the entry symbol's offset in ".text" into the header's entry field.

usage: kappack.py --input OBJ --output PKG --name NAME --entry SYMBOL [--stack BYTES]
                  [--api MAJOR.MINOR] [--target N] [--app-version N] [--icon PNG|PBM]
                  [--assets DIR] [--objcopy OBJCOPY]
--stack 0 (the default) makes a plug-in."""
import argparse
import hashlib
import os
import struct
import subprocess
import sys
import tempfile
import zlib

MANIFEST_MAGIC = 0x52474448
MANIFEST_VERSION = 1
ASSETS_MAGIC = 0x4F4C5A44
ASSETS_VERSION = 1
ICON_SIDE = 10


def fail(message):
    sys.exit(f"kappack: {message}")


class Elf:
    """Just enough of an ELF file to find a symbol and patch the entry."""

    def __init__(self, data):
        if data[:4] != b"\x7fELF":
            fail("input is not an ELF file")
        self.data = data
        self.wide = data[4] == 2
        if self.wide:
            (self.shoff,) = struct.unpack_from("<Q", data, 40)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 58)
        else:
            (self.shoff,) = struct.unpack_from("<I", data, 32)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 46)
        self.sections = [self._section(i) for i in range(self.shnum)]
        names = self.sections[self.shstrndx]
        for section in self.sections:
            section["name"] = self._string(names["offset"], section["name_offset"])

    def _section(self, index):
        at = self.shoff + index * self.shentsize
        if self.wide:
            name, kind, _, _, offset, size = struct.unpack_from("<IIQQQQ", self.data, at)
        else:
            name, kind, _, _, offset, size = struct.unpack_from("<IIIIII", self.data, at)
        return {"name_offset": name, "type": kind, "offset": offset, "size": size}

    def _string(self, base, offset):
        end = self.data.index(b"\0", base + offset)
        return self.data[base + offset:end].decode()

    def symbol(self, name):
        """(section name, value) of a defined symbol."""
        symtab = next((s for s in self.sections if s["name"] == ".symtab"), None)
        strtab = next((s for s in self.sections if s["name"] == ".strtab"), None)
        if not symtab or not strtab:
            fail("input has no symbol table")
        size = 24 if self.wide else 16
        for at in range(symtab["offset"], symtab["offset"] + symtab["size"], size):
            if self.wide:
                st_name, _, _, shndx, value = struct.unpack_from("<IBBHQ", self.data, at)
            else:
                st_name, value, _, _, _, shndx = struct.unpack_from("<IIIBBH", self.data, at)
            if st_name and shndx and shndx < len(self.sections) and \
                    self._string(strtab["offset"], st_name) == name:
                return self.sections[shndx]["name"], value
        fail(f"entry symbol {name} is not defined")


def read_png_gray(path):
    """A non-interlaced 8-bit PNG (grey, grey+alpha, RGB, RGBA or palette) as rows of luminance."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(f"{path} is not a PNG file")
    at, idat, palette = 8, b"", None
    while at < len(data):
        (length,) = struct.unpack_from(">I", data, at)
        kind = data[at + 4:at + 8]
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [body[i:i + 3] for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if depth != 8 or interlace:
        fail(f"{path}: only 8-bit, non-interlaced PNG files are read")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[color]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up, corner = previous[x], previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        previous = line
        pixels = []
        for x in range(width):
            px = line[x * channels:(x + 1) * channels]
            if color == 3:
                px = palette[px[0]]
            alpha = px[-1] if color in (4, 6) else 255
            grey = px[0] if len(px) < 3 else (px[0] + px[1] + px[2]) // 3
            pixels.append(grey if alpha >= 128 else 255)
        rows.append(pixels)
    return width, height, rows


def read_pbm(path):
    tokens = [t for line in open(path) for t in line.split("#", 1)[0].split()]
    if tokens[0] != "P1":
        fail(f"{path} is not a plain PBM file")
    width, height = int(tokens[1]), int(tokens[2])
    bits = "".join(tokens[3:])
    return width, height, [[0 if bits[y * width + x] == "1" else 255 for x in range(width)] for y in range(height)]


def icon_frame(path):
    """The 10x10 icon as the firmware stores a raw frame: a 0 header byte, then 2 bytes per row,
    bit 0 leftmost, 1 = ink (dark pixels)."""
    width, height, rows = read_pbm(path) if path.endswith(".pbm") else read_png_gray(path)
    if (width, height) != (ICON_SIDE, ICON_SIDE):
        fail(f"{path}: the icon must be {ICON_SIDE}x{ICON_SIDE} pixels")
    frame = bytearray([0])
    for row in rows:
        for byte in range(2):
            value = 0
            for bit in range(8):
                x = byte * 8 + bit
                if x < width and row[x] < 128:
                    value |= 1 << bit
            frame.append(value)
    return bytes(frame)


def manifest(args):
    major, minor = (int(v) for v in args.api.split("."))
    name = args.name.encode()
    if len(name) > 31:
        fail("the name takes at most 31 bytes")
    icon = icon_frame(args.icon) if args.icon else b""
    return struct.pack("<IIHHHHI32sB32s", MANIFEST_MAGIC, MANIFEST_VERSION, minor, major, args.target,
                       args.stack, args.app_version, name, 1 if icon else 0, icon)


def assets(folder):
    dirs, files = [], []
    for root, subdirs, names in os.walk(folder):
        subdirs.sort()
        relative = os.path.relpath(root, folder)
        if relative != ".":
            dirs.append(relative.replace(os.sep, "/"))
        for name in sorted(names):
            path = os.path.join(root, name)
            files.append((os.path.relpath(path, folder).replace(os.sep, "/"), open(path, "rb").read()))
    body = b""
    for d in dirs:
        encoded = d.encode() + b"\0"
        body += struct.pack("<I", len(encoded)) + encoded
    for name, content in files:
        encoded = name.encode() + b"\0"
        body += struct.pack("<I", len(encoded)) + encoded + struct.pack("<I", len(content)) + content
    # The signature changes with any content, so a device unpacks a changed package again.
    signature = hashlib.md5(body).digest()
    header = struct.pack("<IIII", ASSETS_MAGIC, ASSETS_VERSION, len(dirs), len(files))
    return header + struct.pack("<I", len(signature)) + signature + body


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--input", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--entry", required=True)
    parser.add_argument("--stack", type=int, default=0)
    parser.add_argument("--api", default="88.4")
    parser.add_argument("--target", type=int, default=18)
    parser.add_argument("--app-version", type=int, default=1)
    parser.add_argument("--icon")
    parser.add_argument("--assets")
    parser.add_argument("--objcopy", default="objcopy")
    args = parser.parse_args()

    elf = Elf(open(args.input, "rb").read())
    section, entry = elf.symbol(args.entry)
    if section != ".text":
        fail(f"entry symbol {args.entry} is in {section}, not in .text")
    with tempfile.TemporaryDirectory() as work:
        meta = os.path.join(work, "meta.bin")
        open(meta, "wb").write(manifest(args))
        command = [args.objcopy, "--strip-debug", "--remove-section=.comment",
                   "--remove-section=.note.GNU-stack", "--remove-section=.note.gnu.property",
                   "--add-section", f".kapmeta={meta}"]
        if args.assets:
            blob = os.path.join(work, "assets.bin")
            open(blob, "wb").write(assets(args.assets))
            command += ["--add-section", f".kapassets={blob}"]
        subprocess.run(command + [args.input, args.output], check=True)
    packed = bytearray(open(args.output, "rb").read())
    struct.pack_into("<Q" if elf.wide else "<I", packed, 24, entry)
    open(args.output, "wb").write(packed)


if __name__ == "__main__":
    main()
