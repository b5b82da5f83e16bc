"""A damaged card through the board: a folder whose entry leads back to its own parent, and a file
whose cluster chain runs in a circle while its size claims 4 GiB. Every request on them answers with
an error in bounded time, the device keeps running, and nothing else on the card is touched: once
the damage is undone, fsck.fat finds the volume clean and the other files are as they were."""

import hashlib
import os
import struct
import tempfile
import unittest

from korvex_sim import Terminal, make_card, mtools
from test_rpc_protoc import protoc, varint
from test_storage import CardSession, fsck

PRECIOUS = bytes(range(256)) * 64
TOOL_LIMIT = 30


def frame(text):
    body = protoc("encode", text.encode())
    return varint(len(body)) + body


class Fat32Image:
    """Byte-level edits of a FAT32 volume at offset 0 of an image (as mkfs.fat -F 32 makes it)."""

    def __init__(self, path):
        self.path = path
        with open(path, "rb") as image:
            boot = image.read(512)
        self.sector = struct.unpack_from("<H", boot, 11)[0]
        self.cluster_sectors = boot[13]
        reserved = struct.unpack_from("<H", boot, 14)[0]
        fats = boot[16]
        fat_sectors = struct.unpack_from("<I", boot, 36)[0]
        self.root = struct.unpack_from("<I", boot, 44)[0]
        self.fat_starts = [(reserved + n * fat_sectors) * self.sector for n in range(fats)]
        self.data = (reserved + fats * fat_sectors) * self.sector
        self.undo = []

    def read(self, offset, length):
        with open(self.path, "rb") as image:
            image.seek(offset)
            return image.read(length)

    def write(self, offset, data):
        self.undo.append((offset, self.read(offset, len(data))))
        with open(self.path, "r+b") as image:
            image.seek(offset)
            image.write(data)

    def restore(self):
        for offset, data in reversed(self.undo):
            with open(self.path, "r+b") as image:
                image.seek(offset)
                image.write(data)

    def cluster_offset(self, cluster):
        return self.data + (cluster - 2) * self.cluster_sectors * self.sector

    def entry(self, folder_cluster, short_name):
        """Offset of the short entry `short_name` (11 bytes, as stored) in the folder's first cluster."""
        base = self.cluster_offset(folder_cluster)
        block = self.read(base, self.cluster_sectors * self.sector)
        for at in range(0, len(block), 32):
            if block[at:at + 11] == short_name:
                return base + at
        raise AssertionError(f"{short_name!r} not in cluster {folder_cluster}")

    def entry_cluster(self, offset):
        high, = struct.unpack("<H", self.read(offset + 20, 2))
        low, = struct.unpack("<H", self.read(offset + 26, 2))
        return high << 16 | low

    def set_entry_cluster(self, offset, cluster):
        self.write(offset + 20, struct.pack("<H", cluster >> 16))
        self.write(offset + 26, struct.pack("<H", cluster & 0xFFFF))

    def set_link(self, cluster, value):
        for start in self.fat_starts:
            self.write(start + cluster * 4, struct.pack("<I", value))


class DamagedCardTest(CardSession):
    def setUp(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-damage-")
        image = make_card(data_dir, {"/precious.bin": PRECIOUS, "/dir1/sub/inner.txt": "inner",
                                     "/dir1/file.txt": "in dir1", "/loop.bin": b"L" * 10000})
        self.fat = Fat32Image(image)
        # /dir1/sub leads back to /dir1.
        dir1 = self.fat.entry_cluster(self.fat.entry(self.fat.root, b"DIR1       "))
        self.fat.set_entry_cluster(self.fat.entry(dir1, b"SUB        "), dir1)
        # /loop.bin: its second cluster links back to its first, and its size says 4 GiB.
        loop_entry = self.fat.entry(self.fat.root, b"LOOP    BIN")
        first = self.fat.entry_cluster(loop_entry)
        self.fat.set_link(first + 1, first)
        self.fat.write(loop_entry + 28, struct.pack("<I", 0xFFFFFFFF))
        self.boot(data_dir)

    def rpc_error(self, *args):
        return self.rpc(*args, ok=False)

    def assert_undamaged_rest(self):
        self.assertEqual(self.sim.control("state"), "ok running")
        self.assertEqual(self.md5("/ext/precious.bin"), hashlib.md5(PRECIOUS).hexdigest())
        self.assertEqual(self.sim.quit(), 0)
        self.fat.restore()
        checked = fsck(self.image, 0)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertEqual(mtools("mtype", self.image, 0, "::/precious.bin"), PRECIOUS)

    def test_a_folder_that_leads_back_up_ends_every_recursive_request(self):
        for args in (("rm", "-r", "/ext/dir1"), ("mv", "/ext/dir1", "/ext/dir2"),
                     ("mv", "/ext/dir1", "/ext/precious.bin")):
            with self.subTest(args=args):
                self.assertRegex(self.rpc_error(*args), r"ERROR")
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            listing = terminal.run("storage tree /ext/dir1", timeout=TOOL_LIMIT)
            self.assertTrue(listing.endswith(b"Storage error: internal error\r\n"), listing[-300:])
            self.assertLess(listing.count(b"[D]"), 4)
            self.assertEqual(terminal.run("storage copy /ext/dir1 /ext/dir3", timeout=TOOL_LIMIT),
                             b"Storage error: internal error\r\n")
        self.assertEqual(self.rpc("stat", "/ext/dir1"), "dir\n")
        self.assert_undamaged_rest()

    def test_a_chain_running_in_a_circle_ends_the_read_at_once(self):
        for args in (("md5", "/ext/loop.bin"), ("read", "/ext/loop.bin", "-")):
            with self.subTest(args=args):
                self.assertIn("ERROR_STORAGE_INTERNAL", self.rpc_error(*args))
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            terminal.write(b"storage read_chunks /ext/loop.bin 1000000\r")
            terminal.expect(b"Ready?")
            terminal.write(b" ")
            terminal.expect(b"Storage error: internal error\r\n" + Terminal.PROMPT, timeout=TOOL_LIMIT)
            self.assertEqual(terminal.run("storage md5 /ext/loop.bin", timeout=TOOL_LIMIT),
                             b"Storage error: internal error\r\n")
        self.assert_undamaged_rest()


class CardLeavesDuringWriteTest(CardSession):
    """A write the card leaves in the middle of answers "not ready", whether the card goes during
    a transfer or between two parts of the write."""

    def setUp(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-removed-")
        make_card(data_dir, {"/precious.bin": PRECIOUS})
        self.boot(data_dir)

    def test_during_a_transfer(self):
        self.assertEqual(self.sim.control("card fault remove-at 300"), "ok")
        path = os.path.join(self.work, "big.bin")
        with open(path, "wb") as out:
            out.write(bytes(1024 * 1024))
        self.assertIn("ERROR_STORAGE_NOT_READY", self.rpc_error("write", path, "/ext/big.bin"))

    def test_between_two_parts(self):
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            terminal.write(b"start_rpc_session\r")
            terminal.expect(b"start_rpc_session\r\n")
            part = 'storage_write_request { path: "/ext/parts.bin" file { data: "0123456789" } }'
            # The ping's answer shows that the first part has been written.
            terminal.write(frame(f"command_id: 3 has_next: true {part}") + frame("command_id: 4 system_ping_request {}"))
            terminal.expect(b"\x04\x08\x04\x32\x00")
            mark = self.sim.mark()
            self.assertEqual(self.sim.control("card remove"), "ok")
            self.sim.wait_console(r"\[StorageExt\] \x1b\[0mcard removed", since=mark)
            terminal.write(frame(f"command_id: 3 {part}"))
            # command_id 3, status ERROR_STORAGE_NOT_READY (5), empty content.
            terminal.expect(b"\x06\x08\x03\x10\x05\x22\x00")

    def rpc_error(self, *args):
        return self.rpc(*args, ok=False)


class ShortSettingsFileTest(CardSession):
    def test_a_settings_file_too_short_is_logged_as_such(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-damage-")
        make_card(data_dir, {"/.int/.notification.settings": b"\x02" * 10})
        self.boot(data_dir)
        self.sim.wait_console(r"\[NotificationSrv\] \x1b\[0mLoad failed, file too short\r?\n")
        self.assertNotIn("Load failed, OK", self.sim.console)


if __name__ == "__main__":
    unittest.main()
