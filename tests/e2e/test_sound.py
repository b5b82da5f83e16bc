"""Speaker and vibration motor of the simulated device, seen from its console and control socket."""

import unittest

from korvex_sim import Sim

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"


def init_line(tag):
    return "[" + tag + "] \x1b[0mInit OK"


class SoundTest(unittest.TestCase):
    def test_both_start_in_order_and_stay_silent(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            console = sim.console
            # The speaker starts right after the SPI set-up, the motor last of the hardware layer.
            order = [console.index(init_line(tag)) for tag in ("ZarnHalSpiConfig", "ZarnHalSpeaker", "ZarnHalUsb", "ZarnHalVibro")]
            self.assertEqual(order, sorted(order))
            self.assertEqual(sim.control("speaker"), "ok off")
            self.assertEqual(sim.control("vibro"), "ok off")
            self.assertEqual(sim.control("trace speaker", multiline=True), ["ok"])
            self.assertEqual(sim.control("trace vibro", multiline=True), ["ok"])
            self.assertEqual(sim.control("speaker 440"), "err usage: speaker")
            self.assertEqual(sim.control("vibro on"), "err usage: vibro")


if __name__ == "__main__":
    unittest.main()
