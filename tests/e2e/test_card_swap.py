"""A card pulled and pushed back faster than the storage service looks at the slot is still a new
card: what was written to it meanwhile (here with mtools, at the partition the device made) is what
the device lists once it has mounted it again."""

import os
import unittest

from korvex_sim import Sim, Terminal, mtools

MOUNTED = r"\[StorageExt\] (\x1b\[0m)?card mounted"
# The device's own format puts the first partition at sector 63.
PARTITION_OFFSET = 63 * 512


class CardSwapTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.close)
        self.sim.wait_console(MOUNTED)
        self.image = os.path.join(self.sim.data_dir, "sd.img")
        self.terminal = Terminal(self.sim)
        self.addCleanup(self.terminal.__exit__)
        self.terminal.greeting()

    def swap(self, while_out=()):
        """Pulls the card, writes each (name, text) of `while_out` to it, pushes it back at once and
        waits until the device has mounted it again."""
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("card remove"), "ok")
        for name, text in while_out:
            host = os.path.join(self.sim.data_dir, "upload")
            with open(host, "w") as out:
                out.write(text)
            mtools("mcopy", self.image, PARTITION_OFFSET, host, "::/" + name)
            os.remove(host)
        self.assertEqual(self.sim.control("card insert"), "ok")
        self.sim.wait_console(MOUNTED, since=mark)

    def test_a_file_copied_in_while_the_card_was_out_is_listed(self):
        self.assertNotIn(b"swapped.txt", self.terminal.run("storage list /ext"))
        self.swap([("swapped.txt", "written while out\n")])
        self.assertIn(b"swapped.txt", self.terminal.run("storage list /ext"))
        self.assertIn(b"written while out", self.terminal.run("storage read /ext/swapped.txt"))

    def test_the_device_writes_to_the_swapped_card_where_mtools_finds_it(self):
        for round_number in range(2):
            with self.subTest(round=round_number):
                self.swap()
                self.terminal.run(f"storage mkdir /ext/after{round_number}")
                self.assertIn(f"after{round_number}".encode(), self.terminal.run("storage list /ext"))
        self.assertEqual(self.sim.control("card remove"), "ok")
        listing = mtools("mdir", self.image, PARTITION_OFFSET, "-b", "::/")
        self.assertIn(b"AFTER0", listing.upper())
        self.assertIn(b"AFTER1", listing.upper())


if __name__ == "__main__":
    unittest.main()
