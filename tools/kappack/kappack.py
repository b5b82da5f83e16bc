#!/usr/bin/env python3
"""Package packer: turns a relocatable ELF object (from ld -r) into a .kap application or .kal
plug-in by adding the manifest section ".kapmeta" and, from an assets folder, ".kapassets".

Writes the ELF itself (32- or 64-bit little-endian), so one tool serves ARM and host packages.
The layout is described in README.md beside this file."""

import argparse
import hashlib
import os
import re
import struct
import sys
import tempfile
import zlib

MANIFEST_MAGIC = 0x52474448
MANIFEST_VERSION = 1
ASSETS_MAGIC = 0x4F4C5A44
ASSETS_VERSION = 1
NAME_SIZE = 32
ICON_SIZE = 32
ICON_WIDTH = ICON_HEIGHT = 10
SIGNATURE_FILE = ".assets.signature"

DEFAULT_API = "88.4"
DEFAULT_TARGET = 18
DEFAULT_STACK = 2048

ET_REL = 1
SHT_PROGBITS = 1
SHT_NOBITS = 8
SHT_RELA = 4
SHT_REL = 9
SHF_ALLOC = 2
SHN_LORESERVE = 0xFF00

EXIT_FAILED = 1
EXIT_USAGE = 2


class PackError(Exception):
    """A refusal of the input, reported as "kappack: MESSAGE" with exit status 1."""


# --- manifest ---------------------------------------------------------------------------------

def manifest_bytes(api_major, api_minor, target, stack_size, app_version, name, icon):
    """The 85-byte manifest; `icon` is 32 bytes of frame data or None."""
    return struct.pack("<IIHHHHI32sB32s", MANIFEST_MAGIC, MANIFEST_VERSION, api_minor, api_major,
                       target, stack_size, app_version, name.encode("utf-8"),
                       1 if icon is not None else 0, icon or b"")


def icon_frame(bitmap):
    """A 10x10 bitmap (rows of 2 bytes, bit 0 leftmost) as raw frame data in the 32-byte field."""
    return (b"\x00" + bitmap).ljust(ICON_SIZE, b"\x00")


def pixels_to_bitmap(pixels, width, height):
    """Rows of ceil(width/8) bytes, bit 0 of each byte the leftmost of its 8 pixels, 1 = ink."""
    out = bytearray()
    for y in range(height):
        row = bytearray((width + 7) // 8)
        for x in range(width):
            if pixels[y][x]:
                row[x // 8] |= 1 << (x % 8)
        out += row
    return bytes(out)


def read_pbm(data):
    """Plain (P1) or raw (P4) PBM as rows of booleans, 1 = ink."""
    tokens = []
    raw_at = None
    at = 0
    while len(tokens) < 3 and at < len(data):
        if data[at:at + 1] == b"#":
            while at < len(data) and data[at:at + 1] not in b"\r\n":
                at += 1
        elif data[at:at + 1].isspace():
            at += 1
        else:
            start = at
            while at < len(data) and not data[at:at + 1].isspace() and data[at:at + 1] != b"#":
                at += 1
            tokens.append(data[start:at])
    if len(tokens) < 3 or tokens[0] not in (b"P1", b"P4") or not tokens[1].isdigit() \
            or not tokens[2].isdigit():
        raise PackError("icon: not a PNG or PBM picture")
    width, height = int(tokens[1]), int(tokens[2])
    if tokens[0] == b"P4":
        raw_at = at + 1
        stride = (width + 7) // 8
        body = data[raw_at:raw_at + stride * height]
        if len(body) < stride * height:
            raise PackError("icon: PBM data ends early")
        return width, height, [[bool(body[y * stride + x // 8] & (0x80 >> (x % 8)))
                                for x in range(width)] for y in range(height)]
    bits = [c for c in re.sub(rb"#[^\n]*", b"", data[at:]).decode("ascii", "replace") if c in "01"]
    if len(bits) < width * height:
        raise PackError("icon: PBM data ends early")
    return width, height, [[bits[y * width + x] == "1" for x in range(width)] for y in range(height)]


def read_png(data):
    """A non-interlaced PNG of any colour type and depth as rows of booleans: a pixel is ink when
    it is dark (luminance below half) and not transparent (alpha at least half)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise PackError("icon: not a PNG file")
    at, idat, palette, transparency, header = 8, b"", None, None, None
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if len(body) < length:
            raise PackError("icon: PNG chunk runs past the end of the file")
        if kind == b"IHDR":
            header = body
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body) - 2, 3)]
        elif kind == b"tRNS":
            transparency = body
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        at += 12 + length
    if header is None or len(header) < 13:
        raise PackError("icon: PNG without a header")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", header[:13])
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}.get(colour)
    if channels is None or depth not in (1, 2, 4, 8, 16) or interlace != 0:
        raise PackError("icon: unsupported PNG (colour type %d, depth %d, interlace %d)"
                        % (colour, depth, interlace))
    if colour == 3 and not palette:
        raise PackError("icon: palette PNG without a palette")
    try:
        raw = zlib.decompress(idat)
    except zlib.error as error:
        raise PackError("icon: PNG data does not inflate: %s" % error)
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    if len(raw) < (stride + 1) * height:
        raise PackError("icon: PNG data ends early")
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif kind != 0:
                raise PackError("icon: unknown PNG filter %d" % kind)
        rows.append(line)
        previous = line

    maximum = (1 << depth) - 1

    def sample(line, index):
        if depth == 16:
            return line[index * 2] << 8 | line[index * 2 + 1]
        if depth == 8:
            return line[index]
        per_byte = 8 // depth
        return (line[index // per_byte] >> (8 - depth * (index % per_byte + 1))) & maximum

    pixels = []
    for line in rows:
        out = []
        for x in range(width):
            values = [sample(line, x * channels + k) for k in range(channels)]
            alpha = 1.0
            if colour == 3:
                index = values[0]
                if index >= len(palette):
                    raise PackError("icon: PNG palette index out of range")
                rgb = [v / 255.0 for v in palette[index]]
                if transparency and index < len(transparency):
                    alpha = transparency[index] / 255.0
            else:
                levels = [v / maximum for v in values]
                rgb = levels[:3] if colour in (2, 6) else levels[:1] * 3
                if colour in (4, 6):
                    alpha = levels[-1]
            luminance = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]
            out.append(alpha >= 0.5 and luminance < 0.5)
        pixels.append(out)
    return width, height, pixels


def read_icon(path):
    """The 32-byte icon field from a 10x10 PNG or PBM picture."""
    with open(path, "rb") as f:
        data = f.read()
    width, height, pixels = read_png(data) if data[:4] == b"\x89PNG" else read_pbm(data)
    if (width, height) != (ICON_WIDTH, ICON_HEIGHT):
        raise PackError("icon: %s is %dx%d, an icon is %dx%d"
                        % (path, width, height, ICON_WIDTH, ICON_HEIGHT))
    return icon_frame(pixels_to_bitmap(pixels, width, height))


# --- assets -----------------------------------------------------------------------------------

def check_asset_name(name):
    """Refuses a relative name that could leave the assets folder or mean another path on the
    card: empty, absolute, with "\\" or ":", or with an empty, "." or ".." segment."""
    if not name:
        raise PackError("assets: empty name")
    if name.startswith("/"):
        raise PackError("assets: absolute name '%s'" % name)
    for bad in ("\\", ":"):
        if bad in name:
            raise PackError("assets: '%s' in the name '%s'" % (bad, name))
    if any(segment in ("", ".", "..") for segment in name.split("/")):
        raise PackError("assets: '%s' has an empty, '.' or '..' part" % name)


def entry_name(name):
    try:
        encoded = name.encode("utf-8")
    except UnicodeEncodeError:
        raise PackError("assets: the name '%s' is not UTF-8" % name.encode("utf-8", "replace"))
    return struct.pack("<I", len(encoded) + 1) + encoded + b"\x00"


def collect_assets(folder):
    """(directories, files) below `folder`, parents before children, each list in name order;
    files as (relative name, path)."""
    if not os.path.isdir(folder):
        raise PackError("assets: %s is not a folder" % folder)
    directories, files = [], []
    for root, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        relative = os.path.relpath(root, folder)
        prefix = "" if relative == "." else relative.replace(os.sep, "/") + "/"
        for name in dirnames:
            if os.path.islink(os.path.join(root, name)):
                raise PackError("assets: %s%s is a link to a folder" % (prefix, name))
            check_asset_name(prefix + name)
            directories.append(prefix + name)
        for name in sorted(filenames):
            check_asset_name(prefix + name)
            if prefix + name == SIGNATURE_FILE:
                raise PackError("assets: %s is the loader's own file" % SIGNATURE_FILE)
            files.append((prefix + name, os.path.join(root, name)))
    return directories, files


def assets_bytes(folder):
    """The ".kapassets" section. The signature is the SHA-256 of everything after it, so it
    changes exactly when a name or a byte of the assets does."""
    directories, files = collect_assets(folder)
    body = bytearray()
    for name in directories:
        body += entry_name(name)
    for name, path in files:
        with open(path, "rb") as f:
            data = f.read()
        if len(data) > 0xFFFFFFFF:
            raise PackError("assets: %s is larger than 4 GiB" % name)
        body += entry_name(name) + struct.pack("<I", len(data)) + data
    signature = hashlib.sha256(body).digest()
    return (struct.pack("<IIII", ASSETS_MAGIC, ASSETS_VERSION, len(directories), len(files))
            + struct.pack("<I", len(signature)) + signature + body)


# --- ELF --------------------------------------------------------------------------------------

class Elf:
    """A little-endian relocatable ELF file of either class, with its section headers."""

    def __init__(self, data, path):
        self.data, self.path = data, path
        if data[:4] != b"\x7fELF" or len(data) < 52:
            raise PackError("%s is not an ELF file" % path)
        if data[5] != 1:
            raise PackError("%s is big-endian; packages are little-endian" % path)
        if data[4] not in (1, 2):
            raise PackError("%s has an unknown ELF class %d" % (path, data[4]))
        self.wide = data[4] == 2
        if self.wide and len(data) < 64:
            raise PackError("%s: ELF header cut short" % path)
        (self.type,) = struct.unpack_from("<H", data, 16)
        if self.type != ET_REL:
            raise PackError("%s is not a relocatable object (link it with ld -r)" % path)
        if self.wide:
            self.entry, self.shoff = struct.unpack_from("<Q8xQ", data, 24)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 58)
        else:
            self.entry, self.shoff = struct.unpack_from("<I4xI", data, 24)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from("<HHH", data, 46)
        self.header_format = "<IIQQQQIIQQ" if self.wide else "<IIIIIIIIII"
        if self.shentsize != struct.calcsize(self.header_format):
            raise PackError("%s: unexpected section header size %d" % (path, self.shentsize))
        if not 0 < self.shnum < SHN_LORESERVE or self.shstrndx >= self.shnum:
            raise PackError("%s: no usable section table" % path)
        if self.shoff + self.shnum * self.shentsize > len(data):
            raise PackError("%s: section table runs past the end of the file" % path)
        self.sections = [list(struct.unpack_from(self.header_format, data, self.shoff + i * self.shentsize))
                         for i in range(self.shnum)]
        strings = self.sections[self.shstrndx]
        self.strings = self.contents(strings)
        self.names = [self.string(self.strings, s[0]) for s in self.sections]

    def contents(self, section):
        kind, offset, size = section[1], section[4], section[5]
        if kind == SHT_NOBITS:
            return b""
        if offset + size > len(self.data):
            raise PackError("%s: section data runs past the end of the file" % self.path)
        return self.data[offset:offset + size]

    def string(self, table, offset):
        end = table.find(b"\x00", offset)
        if offset >= len(table) or end < 0:
            raise PackError("%s: name outside its string table" % self.path)
        return table[offset:end].decode("utf-8", "replace")

    def index_of(self, name):
        return self.names.index(name) if name in self.names else None

    def check_relocations_loaded(self):
        """A relocation section for a section the loader does not load (debug information) makes
        the package unloadable."""
        for section, name in zip(self.sections, self.names):
            target = section[7]
            if section[1] in (SHT_REL, SHT_RELA) and target < self.shnum \
                    and not self.sections[target][2] & SHF_ALLOC:
                raise PackError("%s relocates '%s', which is not loaded: strip the debug information "
                                "first (objcopy --strip-debug)" % (self.path, self.names[target]))

    def symbol_offset(self, wanted):
        """The value of the symbol `wanted` defined in ".text"."""
        symtab = self.index_of(".symtab")
        if symtab is None:
            raise PackError("%s has no symbol table to find the entry '%s' in" % (self.path, wanted))
        table = self.contents(self.sections[symtab])
        strings = self.contents(self.sections[self.sections[symtab][6]])
        size = 24 if self.wide else 16
        for at in range(0, len(table) - size + 1, size):
            if self.wide:
                name, _, _, shndx, value, _ = struct.unpack_from("<IBBHQQ", table, at)
            else:
                name, value, _, _, _, shndx = struct.unpack_from("<IIIBBH", table, at)
            if name and self.string(strings, name) == wanted and 0 < shndx < self.shnum:
                if self.names[shndx] != ".text":
                    raise PackError("the entry '%s' is in '%s', not in '.text' (merge the code "
                                    "sections with ld -r -T)" % (wanted, self.names[shndx]))
                return value
        raise PackError("%s does not define the entry '%s'" % (self.path, wanted))

    def with_sections(self, added, entry):
        """The file with the (name, data) sections appended, unloaded, and e_entry set."""
        for name, _ in added:
            if name in self.names:
                raise PackError("%s already has a '%s' section" % (self.path, name))
        out = bytearray(self.data)
        strings = bytearray(self.strings)
        headers = [list(s) for s in self.sections]
        for name, data in added:
            out += bytes(-len(out) % 4)
            headers.append([len(strings), SHT_PROGBITS, 0, 0, len(out), len(data), 0, 0, 1, 0])
            strings += name.encode("ascii") + b"\x00"
            out += data
        headers[self.shstrndx][4], headers[self.shstrndx][5] = len(out), len(strings)
        out += strings
        out += bytes(-len(out) % 8)
        shoff = len(out)
        for header in headers:
            out += struct.pack(self.header_format, *header)
        if self.wide:
            struct.pack_into("<Q", out, 24, entry)
            struct.pack_into("<Q", out, 40, shoff)
            struct.pack_into("<H", out, 60, len(headers))
        else:
            struct.pack_into("<I", out, 24, entry)
            struct.pack_into("<I", out, 32, shoff)
            struct.pack_into("<H", out, 48, len(headers))
        return bytes(out)


# --- command line -----------------------------------------------------------------------------

def number(text, low, high, what):
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("%s: not a number: '%s'" % (what, text))
    if not low <= value <= high:
        raise argparse.ArgumentTypeError("%s: %d is outside %d..%d" % (what, value, low, high))
    return value


def api_version(text):
    major, dot, minor = text.partition(".")
    if not dot:
        raise argparse.ArgumentTypeError("API version: '%s' is not MAJOR.MINOR" % text)
    return number(major, 0, 0xFFFF, "API major"), number(minor, 0, 0xFFFF, "API minor")


def display_name(text):
    try:
        encoded = text.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError("name: not UTF-8")
    if not encoded or b"\x00" in encoded:
        raise argparse.ArgumentTypeError("name: empty")
    if len(encoded) > NAME_SIZE - 1:
        raise argparse.ArgumentTypeError("name: '%s' is %d bytes, at most %d fit"
                                         % (text, len(encoded), NAME_SIZE - 1))
    return text


def parser():
    p = argparse.ArgumentParser(
        prog="kappack",
        description="Turns a relocatable ELF object (ld -r) into a .kap application or .kal "
                    "plug-in: adds the manifest section .kapmeta and, with --assets, .kapassets.",
        epilog="Exit status: 0 packed, 1 the input was refused (nothing written), 2 usage error.")
    p.add_argument("object", metavar="OBJECT", help="relocatable ELF object (32- or 64-bit)")
    p.add_argument("package", metavar="PACKAGE", help="package file to write (.kap or .kal)")
    p.add_argument("--name", required=True, type=display_name,
                   help="display name, at most %d bytes of UTF-8" % (NAME_SIZE - 1))
    p.add_argument("--api", type=api_version, default=api_version(DEFAULT_API), metavar="MAJOR.MINOR",
                   help="firmware API version the package is built for (default %s)" % DEFAULT_API)
    p.add_argument("--target", type=lambda t: number(t, 0, 0xFFFF, "target"), default=DEFAULT_TARGET,
                   metavar="N", help="hardware target number (default %d)" % DEFAULT_TARGET)
    kind = p.add_mutually_exclusive_group()
    kind.add_argument("--stack", type=lambda t: number(t, 1, 0xFFFF, "stack"), default=DEFAULT_STACK,
                      metavar="BYTES", help="thread stack size (default %d)" % DEFAULT_STACK)
    kind.add_argument("--plugin", action="store_true", help="a plug-in: stack size 0")
    p.add_argument("--app-version", type=lambda t: number(t, 0, 0xFFFFFFFF, "app version"), default=0,
                   metavar="N", help="package version number (default 0)")
    p.add_argument("--icon", metavar="FILE", help="10x10 icon, PNG or PBM; dark opaque pixels are ink")
    p.add_argument("--assets", metavar="DIR", help="folder unpacked to the card on the first start")
    p.add_argument("--entry", metavar="SYMBOL",
                   help="entry function in .text (default: the start of .text)")
    return p


def pack(args):
    with open(args.object, "rb") as f:
        elf = Elf(f.read(), args.object)
    elf.check_relocations_loaded()
    entry = elf.symbol_offset(args.entry) if args.entry else elf.entry
    icon = read_icon(args.icon) if args.icon else None
    major, minor = args.api
    added = [(".kapmeta", manifest_bytes(major, minor, args.target, 0 if args.plugin else args.stack,
                                         args.app_version, args.name, icon))]
    if args.assets:
        added.append((".kapassets", assets_bytes(args.assets)))
    data = elf.with_sections(added, entry)
    folder = os.path.dirname(os.path.abspath(args.package))
    fd, temporary = tempfile.mkstemp(dir=folder, prefix=".kappack.")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, args.package)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        pack(args)
    except PackError as error:
        print("kappack: %s" % error, file=sys.stderr)
        return EXIT_FAILED
    except OSError as error:
        print("kappack: %s: %s" % (error.filename or "", error.strerror), file=sys.stderr)
        return EXIT_FAILED
    return 0


if __name__ == "__main__":
    sys.exit(main())
