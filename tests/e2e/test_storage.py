"""The card through the board: what the firmware writes is a FAT volume that host tools (fsck.fat,
mtools) accept, volumes those tools made are the firmware's to use, and files survive a reset and
a card pulled out in the middle of a write."""

import hashlib
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import korvex_sim
from korvex_sim import Sim, Terminal, mtools

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
CARD_UNMOUNTED = r"\[Storage\] \x1b\[0mSD card unmount\r?\n"
TOOL = os.environ.get("KORVEX_RPC", os.path.join(os.path.dirname(korvex_sim.SIM), "korvex-rpc"))
TOOL_TIMEOUT = 100
MIB = 1024 * 1024


def partition_offset(image):
    """Byte offset of the first partition of an MBR-partitioned image, 0 for a volume without a
    partition table (its first sector is a FAT boot sector)."""
    with open(image, "rb") as card:
        sector = card.read(512)
    assert sector[510:512] == b"\x55\xaa", "no boot signature"
    if sector[0] in (0xEB, 0xE9) and sector[11:13] == b"\x00\x02":
        return 0
    entry = sector[446:462]
    assert entry[4] != 0, "the first partition entry is empty"
    return int.from_bytes(entry[8:12], "little") * 512


def fsck(image, offset):
    """fsck.fat -n on the volume at offset (copied out when it sits inside a partition table)."""
    volume = image
    if offset:
        volume = image + ".volume"
        with open(image, "rb") as card, open(volume, "wb") as out:
            card.seek(offset)
            shutil.copyfileobj(card, out, 4 * MIB)
    return subprocess.run(["fsck.fat", "-n", volume], capture_output=True, text=True)


class CardSession(unittest.TestCase):
    """A board on a data folder of the test's making; self.rpc(...) runs the host tool over USB."""

    def boot(self, data_dir=None):
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="korvex-e2e-card-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.data_dir], check=False))
        self.image = os.path.join(self.data_dir, "sd.img")
        self.sim = Sim(data_dir=self.data_dir)
        self.addCleanup(self.sim.close)
        self.sim.wait_console(BOOTED)
        self.sim.wait_console(CARD_MOUNTED)
        self.work = tempfile.mkdtemp(prefix="korvex-e2e-card-host-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", self.work], check=False))
        self.wait_usb()

    def wait_usb(self):
        # The channel answers once the desktop has enabled the command line.
        terminal = Terminal(self.sim)
        terminal.greeting()
        terminal.close()

    def rpc(self, *args, ok=True):
        """Runs korvex-rpc; returns its standard output, or with ok=False (the command must fail) its
        error text."""
        done = subprocess.run([TOOL, os.path.join(self.data_dir, "usb0"), *args], capture_output=True,
                              timeout=TOOL_TIMEOUT)
        if ok:
            self.assertEqual(done.returncode, 0, f"korvex-rpc {' '.join(args)}: {done.stderr.decode()}")
            return done.stdout.decode()
        self.assertNotEqual(done.returncode, 0, f"korvex-rpc {' '.join(args)} did not fail")
        return done.stderr.decode()

    def upload(self, name, content, device_path):
        path = os.path.join(self.work, name)
        with open(path, "wb") as out:
            out.write(content)
        self.rpc("write", path, device_path)

    def md5(self, device_path):
        return self.rpc("md5", device_path).strip()


class NewCardTest(CardSession):
    def test_new_card_is_a_clean_volume_host_tools_read(self):
        self.boot()
        content = random.Random(7).randbytes(300 * 1024)
        self.rpc("mkdir", "/ext/Long folder name")
        self.upload("data.bin", content, "/ext/Long folder name/Some data file.bin")
        self.upload("note.txt", b"written on the device\n", "/ext/note.txt")
        self.sim.quit()

        offset = partition_offset(self.image)
        self.assertGreater(offset, 0, "the device writes a partition table, as on a shop-bought card")
        checked = fsck(self.image, offset)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
        self.assertIn(b"KORVEX SD", mtools("mlabel", self.image, offset, "-s", "::"))
        self.assertEqual(mtools("mtype", self.image, offset, "::/note.txt"), b"written on the device\n")
        copy = os.path.join(self.work, "back.bin")
        mtools("mcopy", self.image, offset, "::/Long folder name/Some data file.bin", copy)
        with open(copy, "rb") as back:
            self.assertTrue(back.read() == content, "the file came back changed")

    def test_closed_file_is_intact_after_reset(self):
        self.boot()
        content = random.Random(11).randbytes(64 * 1024)
        self.upload("keep.bin", content, "/ext/keep.bin")
        self.sim.reset()
        self.sim.wait_console(CARD_MOUNTED, since=self.sim.mark())
        self.wait_usb()
        self.assertEqual(self.md5("/ext/keep.bin"), hashlib.md5(content).hexdigest())


class CardLedTest(CardSession):
    def led_lines_until(self, predicate, timeout=15):
        """LED trace lines ("<ms> r=R g=G b=B backlight=W" as dicts) gathered until predicate(lines)
        holds. The trace has no event stream, so it is read every 50 ms within the time limit."""
        lines = []
        deadline = time.monotonic() + timeout
        while not predicate(lines):
            self.assertLess(time.monotonic(), deadline, f"the LED never showed it: {lines}")
            time.sleep(0.05)
            for row in self.sim.control("trace led", multiline=True)[1:]:
                lines.append(dict(field.split("=") for field in row.split()[1:]))
        return lines

    def test_removal_and_insertion_show_on_the_led(self):
        self.boot()
        self.sim.control("trace led", multiline=True)

        def blinks(colour):
            lit = {"r": "0", "g": "0", "b": "0", colour: "255"}
            return lambda lines: sum(1 for line in lines if all(line[c] == v for c, v in lit.items())) >= 3

        self.assertEqual(self.sim.control("card remove"), "ok")
        self.led_lines_until(blinks("b"))

        self.assertEqual(self.sim.control("card insert"), "ok")
        lines = self.led_lines_until(blinks("g"))
        waiting = [i for i, line in enumerate(lines) if line["r"] == "255" and line["b"] == "255"]
        first_green = next(i for i, line in enumerate(lines) if line["g"] == "255")
        self.assertTrue(waiting and waiting[0] < first_green, f"red and blue come on while mounting: {lines}")


class FactoryResetTest(CardSession):
    def test_factory_reset_wipes_internal_data_at_the_next_mount(self):
        self.boot()
        self.upload("settings.bin", b"internal", "/int/settings.bin")
        self.upload("photo.bin", b"user file", "/ext/photo.bin")
        mark = self.sim.mark()
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            terminal.write(b"factory_reset\r")
            terminal.expect(b"(y/n)?\r\n")
            terminal.write(b"y")
            terminal.expect(b"Data will be wiped after reboot.\r\n")
        self.sim.wait_console(r"deleting internal storage directory", since=mark)
        self.sim.wait_console(CARD_MOUNTED, since=mark)
        self.wait_usb()
        self.rpc("stat", "/int/settings.bin", ok=False)
        self.assertEqual(self.rpc("read", "/ext/photo.bin", "-"), "user file")


class HostMadeVolumeTest(CardSession):
    def test_volumes_made_by_mkfs_fat_are_read_and_written(self):
        for fat, size in ((16, 64), (32, 96)):
            with self.subTest(fat=fat):
                data_dir = tempfile.mkdtemp(prefix="korvex-e2e-card-")
                image = os.path.join(data_dir, "sd.img")
                with open(image, "wb") as card:
                    card.truncate(size * MIB)
                subprocess.run(["mkfs.fat", "-F", str(fat), "-n", "HOSTMADE", image], check=True,
                               capture_output=True)
                host_file = os.path.join(data_dir, "from host.txt")
                with open(host_file, "wb") as out:
                    out.write(b"put there by mtools\n")
                mtools("mmd", image, 0, "::/A folder")
                mtools("mcopy", image, 0, host_file, "::/A folder/from host.txt")
                os.remove(host_file)

                self.boot(data_dir)
                self.assertEqual(self.rpc("read", "/ext/A folder/from host.txt", "-"), "put there by mtools\n")
                self.upload("answer.txt", b"and read back by the device\n", "/ext/A folder/answer.txt")
                self.sim.quit()

                checked = fsck(image, 0)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertEqual(mtools("mtype", image, 0, "::/A folder/answer.txt"),
                                 b"and read back by the device\n")


class CardPulledOutTest(CardSession):
    def test_card_pulled_out_mid_write_fails_the_write_and_keeps_the_rest(self):
        self.boot()
        kept = random.Random(3).randbytes(32 * 1024)
        self.upload("kept.bin", kept, "/ext/kept.bin")

        # The card leaves the slot a few hundred blocks into a 2 MiB write.
        self.assertEqual(self.sim.control("card fault remove-at 300"), "ok")
        mark = self.sim.mark()
        path = os.path.join(self.work, "big.bin")
        with open(path, "wb") as out:
            out.write(random.Random(5).randbytes(2 * MIB))
        self.rpc("write", path, "/ext/big.bin", ok=False)
        self.sim.wait_console(CARD_UNMOUNTED, since=mark)
        self.assertEqual(self.sim.control("card state"), "ok removed")
        self.assertIn("ERROR_STORAGE_NOT_READY", self.rpc("stat", "/ext/kept.bin", ok=False))

        mark = self.sim.mark()
        self.assertEqual(self.sim.control("card insert"), "ok")
        self.sim.wait_console(CARD_MOUNTED, since=mark)
        self.assertEqual(self.md5("/ext/kept.bin"), hashlib.md5(kept).hexdigest())
        self.sim.quit()

        # The file system stays consistent: the interrupted file holds at most what reached the card.
        offset = partition_offset(self.image)
        self.assertEqual(mtools("mtype", self.image, offset, "::/kept.bin"), kept)
        checked = fsck(self.image, offset)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


if __name__ == "__main__":
    unittest.main()
