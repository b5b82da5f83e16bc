"""The package packer, judged by binutils: objects built by gcc and ld -r, packed by kappack, read
back with readelf and objcopy and compared with the manifest and assets layout byte by byte."""

import hashlib
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

KAPPACK = os.environ.get("KAPPACK") or os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "tools", "kappack", "kappack.py")
HOST_FLAGS = ["-O2", "-fno-pic", "-mcmodel=large", "-fno-asynchronous-unwind-tables",
              "-fno-stack-protector"]

APP_SOURCE = """
#include <stdint.h>
static int counter = 3;
const char* greeting = "hello";
__attribute__((noinline)) int helper(int x) { return x * counter; }
int32_t app_main(void* p) { return helper(greeting[0]); }
__attribute__((section(".text.other"))) int elsewhere(void) { return 1; }
"""

# The X the icons below draw, and its raw frame: a 0 byte, 10 rows of 2 bytes (bit 0 leftmost),
# zeros up to 32 bytes.
ICON_PICTURE = [
    "#........#",
    ".#......#.",
    "..#....#..",
    "...#..#...",
    "....##....",
    "....##....",
    "...#..#...",
    "..#....#..",
    ".#......#.",
    "##.......#",
]
ICON_FRAME = bytes.fromhex("00" "0102" "0201" "8400" "4800" "3000" "3000" "4800" "8400" "0201" "0302") \
    + bytes(11)


def run(*command, cwd=None):
    result = subprocess.run(list(command), cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError("%s failed:\n%s%s" % (" ".join(command), result.stdout, result.stderr))
    return result.stdout


def kappack(*args, cwd=None):
    return subprocess.run([sys.executable, KAPPACK, *args], cwd=cwd, capture_output=True, text=True)


def section(path, name, readelf="readelf"):
    """A section's bytes as objcopy dumps them."""
    out = path + "." + name.strip(".") + ".bin"
    objcopy = readelf.replace("readelf", "objcopy")
    run(objcopy, "--dump-section", "%s=%s" % (name, out), path, path + ".scratch")
    with open(out, "rb") as f:
        return f.read()


def section_row(path, name, readelf="readelf"):
    """readelf's row for the section: type, address, offset, size, entry size, flags, ..."""
    for line in run(readelf, "-S", "-W", path).splitlines():
        fields = line.replace("[ ", "[").split()
        if len(fields) > 2 and fields[1] == name:
            return fields[2:]
    raise AssertionError("no section %s in %s" % (name, path))


def pbm(picture):
    return ("P1\n# icon\n%d %d\n" % (len(picture[0]), len(picture))
            + "\n".join(" ".join("1" if c == "#" else "0" for c in row) for row in picture) + "\n")


def png(picture, colour, depth, pixel, palette=None, transparency=None):
    """A PNG of `picture` with `pixel(ink) -> samples`, every row with the next of the five
    filters, so the reader's unfiltering is exercised."""
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    width, height = len(picture[0]), len(picture)
    stride = (width * channels * depth + 7) // 8
    step = max(1, channels * depth // 8)
    raw, previous = b"", bytes(stride)
    for y, row in enumerate(picture):
        bits = 0
        line = bytearray(stride)
        for x, c in enumerate(row):
            for sample in pixel(c == "#"):
                if depth == 16:
                    line[bits // 8:bits // 8 + 2] = struct.pack(">H", sample)
                elif depth == 8:
                    line[bits // 8] = sample
                else:
                    line[bits // 8] |= sample << (8 - depth - bits % 8)
                bits += depth
        kind = y % 5
        out = bytearray(stride)
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b = previous[i]
            c = previous[i - step] if i >= step else 0
            predictor = [0, a, b, (a + b) // 2,
                         min((a, b, c), key=lambda v: (abs(a + b - c - v), [a, b, c].index(v)))][kind]
            out[i] = (line[i] - predictor) & 0xFF
        raw += bytes([kind]) + bytes(out)
        previous = line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 0))
    if palette:
        data += chunk(b"PLTE", b"".join(bytes(p) for p in palette))
    if transparency:
        data += chunk(b"tRNS", transparency)
    return data + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def parse_assets(data):
    """The assets section read by its layout: (signature, directories, {name: data})."""
    magic, version, dirs_count, files_count = struct.unpack_from("<IIII", data, 0)
    assert (magic, version) == (0x4F4C5A44, 1), (hex(magic), version)
    at = 16
    (length,) = struct.unpack_from("<I", data, at)
    signature = data[at + 4:at + 4 + length]
    at += 4 + length

    def path():
        nonlocal at
        (length,) = struct.unpack_from("<I", data, at)
        text = data[at + 4:at + 4 + length]
        assert text.endswith(b"\x00") and b"\x00" not in text[:-1], text
        at += 4 + length
        return text[:-1].decode()

    directories = [path() for _ in range(dirs_count)]
    files = {}
    for _ in range(files_count):
        name = path()
        (length,) = struct.unpack_from("<I", data, at)
        files[name] = data[at + 4:at + 4 + length]
        at += 4 + length
    assert at == len(data), (at, len(data))
    return signature, directories, files


class KappackTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kappack.")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, content):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content)
        return path

    def host_object(self, name="app", extra_flags=(), source=APP_SOURCE):
        self.write(name + ".c", source)
        run("gcc", "-c", *HOST_FLAGS, *extra_flags, name + ".c", "-o", name + ".c.o", cwd=self.dir)
        run("ld", "-r", name + ".c.o", "-o", name + ".o", cwd=self.dir)
        return self.path(name + ".o")

    def pack(self, obj, *args, out="app.kap"):
        result = kappack(obj, self.path(out), *args)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        return self.path(out)


class Packing(KappackTest):
    def test_manifest_entry_and_object_kept(self):
        obj = self.host_object()
        kap = self.pack(obj, "--name", "Test App", "--api", "87.9", "--target", "18", "--stack", "4096",
                        "--app-version", "0x01020304", "--icon", self.write("x.pbm", pbm(ICON_PICTURE)),
                        "--entry", "app_main")
        expected = (bytes.fromhex("48444752" "01000000" "0900" "5700" "1200" "0010" "04030201")
                    + b"Test App" + bytes(24) + b"\x01" + ICON_FRAME)
        self.assertEqual(section(kap, ".kapmeta").hex(), expected.hex())
        row = section_row(kap, ".kapmeta")
        # Type, size, and no flags between the entry size and the link: not loaded.
        self.assertEqual((row[0], row[3], row[4:]), ("PROGBITS", "000055", ["00", "0", "0", "1"]))
        symbols = run("nm", obj)
        app_main = next(int(line.split()[0], 16) for line in symbols.splitlines() if line.endswith(" app_main"))
        self.assertNotEqual(app_main, 0, "the entry must not be the start of .text for this check")
        self.assertIn("Entry point address:               %#x" % app_main, run("readelf", "-h", kap))
        # Everything the loader reads from the object is unchanged.
        for option in ("-r", "-s"):
            self.assertEqual(run("readelf", option, "-W", kap).replace(kap, "F"),
                             run("readelf", option, "-W", obj).replace(obj, "F"))
        for name in (".text", ".data", ".rodata.str1.1", ".text.other"):
            self.assertEqual(section(kap, name), section(obj, name), name)
        self.assertNotIn(".kapassets", run("readelf", "-S", "-W", kap))

    def test_plugin_from_an_arm_object(self):
        self.write("lib.s", "    .syntax unified\n    .thumb\n    .text\n    nop\n"
                            "    .global plugin_ep\n    .type plugin_ep,%function\n    .thumb_func\n"
                            "plugin_ep: bx lr\n    .data\n    .word plugin_ep\n")
        run("arm-none-eabi-gcc", "-c", "-mcpu=cortex-m4", "-mthumb", "lib.s", "-o", "lib.s.o", cwd=self.dir)
        run("arm-none-eabi-ld", "-r", "lib.s.o", "-o", "lib.o", cwd=self.dir)
        kal = self.pack(self.path("lib.o"), "--name", "Lib", "--plugin", "--entry", "plugin_ep", out="lib.kal")
        meta = section(kal, ".kapmeta", readelf="arm-none-eabi-readelf")
        self.assertEqual(len(meta), 85)
        self.assertEqual(meta[12:16].hex(), "1200" "0000", "target 18, stack 0")
        self.assertEqual(meta[52], 0, "no icon")
        self.assertEqual(meta[53:], bytes(32))
        # Thumb: the entry keeps bit 0 of the function's value.
        self.assertIn("Entry point address:               0x3", run("arm-none-eabi-readelf", "-h", kal))
        self.assertEqual(run("arm-none-eabi-readelf", "-r", "-W", kal).replace(kal, "F"),
                         run("arm-none-eabi-readelf", "-r", "-W", self.path("lib.o")).replace(self.path("lib.o"), "F"))

    def test_icons_in_every_png_form_and_pbm(self):
        cases = {
            "plain PBM": pbm(ICON_PICTURE).encode(),
            "raw PBM": b"P4\n10 10\n" + b"".join(
                struct.pack(">H", sum(0x8000 >> x for x, c in enumerate(row) if c == "#")) for row in ICON_PICTURE),
            "grey, 8 bits": png(ICON_PICTURE, 0, 8, lambda ink: [20 if ink else 230]),
            "grey, 1 bit": png(ICON_PICTURE, 0, 1, lambda ink: [0 if ink else 1]),
            "grey, 16 bits": png(ICON_PICTURE, 0, 16, lambda ink: [0x1000 if ink else 0xf000]),
            "grey and alpha": png(ICON_PICTURE, 4, 8, lambda ink: [0, 255] if ink else [0, 0]),
            "RGB": png(ICON_PICTURE, 2, 8, lambda ink: [0, 0, 120] if ink else [255, 255, 0]),
            # Dark but transparent pixels are no ink.
            "RGBA": png(ICON_PICTURE, 6, 8, lambda ink: [0, 0, 0, 255] if ink else [0, 0, 0, 10]),
            "palette, 2 bits, with transparency": png(ICON_PICTURE, 3, 2, lambda ink: [2 if ink else 1],
                                                      palette=[(0, 0, 0), (10, 10, 10), (30, 30, 30)],
                                                      transparency=b"\xff\x00\xff"),
        }
        obj = self.host_object()
        for name, data in cases.items():
            with self.subTest(name):
                kap = self.pack(obj, "--name", "I", "--icon", self.write("icon", data))
                meta = section(kap, ".kapmeta")
                self.assertEqual(meta[52], 1)
                self.assertEqual(meta[53:].hex(), ICON_FRAME.hex())

    def test_assets_layout_and_signature(self):
        obj = self.host_object()
        self.write("assets/readme.txt", "hello\n")
        self.write("assets/levels/01/map.bin", bytes(range(256)) + b"\x00\x00")
        self.write("assets/levels/02/empty.dat", b"")
        self.write("assets/a.b.c..d", "dots are fine inside a name")
        os.makedirs(self.path("assets/unused"))
        kap = self.pack(obj, "--name", "Game", "--assets", self.path("assets"))
        self.assertEqual(section_row(kap, ".kapassets")[4:], ["00", "0", "0", "1"], "no flags: not loaded")
        signature, directories, files = parse_assets(section(kap, ".kapassets"))
        self.assertEqual(directories, ["levels", "unused", "levels/01", "levels/02"])
        self.assertEqual(files, {
            "a.b.c..d": b"dots are fine inside a name",
            "readme.txt": b"hello\n",
            "levels/01/map.bin": bytes(range(256)) + b"\x00\x00",
            "levels/02/empty.dat": b"",
        })
        self.assertEqual(len(signature), 32)

        # The signature follows the content only: the same files written again give the same
        # one, any changed byte or name another.
        shutil.copytree(self.path("assets"), self.path("copy"))
        variants = {"same files": (lambda: None, True)}
        variants["one byte changed"] = (lambda: self.write("copy/levels/01/map.bin", bytes(range(255, -1, -1))
                                                             + b"\x00\x00"), False)
        variants["one file renamed"] = (lambda: os.rename(self.path("copy/readme.txt"),
                                                          self.path("copy/readme.md")), False)
        variants["one folder added"] = (lambda: os.makedirs(self.path("copy/more")), False)
        for name, (change, same) in variants.items():
            with self.subTest(name):
                shutil.rmtree(self.path("copy"))
                shutil.copytree(self.path("assets"), self.path("copy"))
                change()
                again = parse_assets(section(self.pack(obj, "--name", "Game", "--assets", self.path("copy"),
                                                       out="again.kap"), ".kapassets"))[0]
                self.assertEqual(again == signature, same)

    def test_help(self):
        result = kappack("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("usage: kappack"), result.stdout)
        self.assertIn("--assets DIR", result.stdout)
        self.assertEqual(result.stderr, "")


class Refusals(KappackTest):
    def assert_refused(self, args, status, message):
        package = self.path("out.kap")
        result = kappack(*args[:1], package, *args[1:])
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertIn(message, result.stderr)
        self.assertEqual(result.stdout, "")
        self.assertFalse(os.path.exists(package))
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".kappack")], [])

    def test_command_line(self):
        obj = self.host_object()
        cases = [
            ("no name", [obj], "the following arguments are required: --name"),
            ("name of 32 bytes", [obj, "--name", "N" * 32], "at most 31 fit"),
            ("name of 32 bytes in 16 letters", [obj, "--name", "\u00dc" * 16], "at most 31 fit"),
            ("empty name", [obj, "--name", ""], "name: empty"),
            ("API without a minor", [obj, "--name", "A", "--api", "88"], "is not MAJOR.MINOR"),
            ("API major too large", [obj, "--name", "A", "--api", "65536.0"], "outside 0..65535"),
            ("stack too large", [obj, "--name", "A", "--stack", "65536"], "outside 1..65535"),
            ("stack of a plug-in", [obj, "--name", "A", "--stack", "1024", "--plugin"], "not allowed with"),
            ("app version not a number", [obj, "--name", "A", "--app-version", "v1"], "not a number"),
            ("unknown option", [obj, "--name", "A", "--fast"], "unrecognized arguments"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assert_refused(args, 2, message)
        # The longest name that fits is taken whole.
        meta = section(self.pack(obj, "--name", "N" * 31), ".kapmeta")
        self.assertEqual(meta[20:52], b"N" * 31 + b"\x00")

    def test_icons(self):
        obj = self.host_object()
        cases = [
            ("11x10 PBM", pbm([row + "." for row in ICON_PICTURE]), "is 11x10, an icon is 10x10"),
            ("10x9 PNG", png(ICON_PICTURE[:9], 0, 8, lambda ink: [0 if ink else 255]), "is 10x9"),
            ("not a picture", "GIF89a", "not a PNG or PBM picture"),
            ("PBM cut short", "P1\n10 10\n0101", "PBM data ends early"),
            ("PNG cut short", png(ICON_PICTURE, 0, 8, lambda ink: [0])[:40], "icon:"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                self.assert_refused([obj, "--name", "A", "--icon", self.write("icon", data)], 1, message)
        self.assert_refused([obj, "--name", "A", "--icon", self.path("missing.png")], 1, "No such file")

    def test_assets(self):
        obj = self.host_object()
        cases = [
            ("backslash in a file name", "a\\b.txt", "'\\' in the name 'sub/a\\b.txt'"),
            ("colon in a folder name", "c:/x.txt", "':' in the name 'sub/c:'"),
        ]
        for name, file_name, message in cases:
            with self.subTest(name):
                shutil.rmtree(self.path("assets"), ignore_errors=True)
                self.write("assets/ok.txt", "fine")
                self.write("assets/sub/" + file_name, "x")
                self.assert_refused([obj, "--name", "A", "--assets", self.path("assets")], 1, message)
        shutil.rmtree(self.path("assets"))
        self.write("assets/.assets.signature", "mine")
        self.assert_refused([obj, "--name", "A", "--assets", self.path("assets")], 1, "loader's own file")
        shutil.rmtree(self.path("assets"))
        os.makedirs(self.path("assets"))
        os.symlink(self.dir, self.path("assets/up"))
        self.assert_refused([obj, "--name", "A", "--assets", self.path("assets")], 1, "is a link to a folder")
        self.assert_refused([obj, "--name", "A", "--assets", self.path("none")], 1, "is not a folder")

    def test_objects(self):
        obj = self.host_object()
        with open(obj, "rb") as f:
            head = f.read()[:100]
        self.write("exe.c", "int main(void) { return 0; }\n")
        run("gcc", "exe.c", "-o", "exe", cwd=self.dir)
        packed = self.pack(obj, "--name", "A", out="packed.kap")
        cases = [
            ("linked executable", [self.path("exe"), "--name", "A"], "is not a relocatable object"),
            ("not ELF", [self.write("text.o", "hello"), "--name", "A"], "is not an ELF file"),
            ("cut short", [self.write("cut.o", head), "--name", "A"],
             "section table runs past the end"),
            ("packed already", [packed, "--name", "A"], "already has a '.kapmeta' section"),
            ("debug information kept", [self.host_object("debug", ["-g"]), "--name", "A"],
             "which is not loaded: strip the debug information first"),
            ("entry not defined", [obj, "--name", "A", "--entry", "no_such"], "does not define the entry 'no_such'"),
            ("entry outside .text", [obj, "--name", "A", "--entry", "elsewhere"],
             "the entry 'elsewhere' is in '.text.other'"),
            ("missing object", [self.path("none.o"), "--name", "A"], "No such file"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                self.assert_refused(args, 1, message)


class AssetNames(unittest.TestCase):
    """The name check on its own, for the names a folder walk cannot produce."""

    def test_names(self):
        spec = importlib.util.spec_from_file_location("kappack", KAPPACK)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        cases = {
            "a.txt": True, "dir/sub/file": True, "a..b": True, ".hidden": True, "...": True,
            "": False, "/etc/passwd": False, "..": False, "../x": False, "a/../../b": False,
            "a/..": False, ".": False, "./a": False, "a/./b": False, "a//b": False, "a/": False,
            "a\\b": False, "..\\x": False, "c:": False, "dir/c:x": False,
        }
        for name, accepted in cases.items():
            with self.subTest(name=name):
                if accepted:
                    module.check_asset_name(name)
                else:
                    self.assertRaises(module.PackError, module.check_asset_name, name)


if __name__ == "__main__":
    unittest.main()
