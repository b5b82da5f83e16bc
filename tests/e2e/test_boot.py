"""Boot, reset and crash of the simulated device, seen from its console and control socket."""

import os
import unittest

from korvex_sim import Sim

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"


class BootTest(unittest.TestCase):
    def test_boot_shows_banner_and_starts_services(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            console = sim.console
            self.assertRegex(console, r"Firmware version:\t\S+")
            self.assertRegex(console, r"Git Commit:\t\t[0-9a-f]{8} \(0\)")
            self.assertIn("Boot mode 0, starting services", console)
            self.assertLess(console.index("Boot mode 0, starting services"), console.index("Startup complete"))
            self.assertEqual(sim.control("ping"), "ok")
            self.assertEqual(sim.control("state"), "ok running")
            self.assertEqual(sim.quit(), 0)

    def test_console_is_also_kept_in_console_log(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.quit()
            with open(os.path.join(sim.data_dir, "console.log"), encoding="utf-8", errors="replace") as log:
                self.assertIn("Startup complete", log.read())

    def test_reset_keeps_backup_registers(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            self.assertEqual(sim.control("rtc 7 1234"), "ok 0x000004D2")
            mark = sim.reset()
            sim.wait_console(BOOTED, since=mark)
            self.assertEqual(sim.control("rtc 7"), "ok 0x000004D2")
            self.assertEqual(sim.control("rtc 0"), "ok 0x000010F1")

    def test_register_header_of_another_version_resets_every_register(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.control("rtc 5 3")
            sim.control("rtc 0 0x000110F1")
            sim.wait_console(BOOTED, since=sim.reset())
            self.assertEqual(sim.control("rtc 5"), "ok 0x00000000")
            self.assertEqual(sim.control("rtc 0"), "ok 0x000010F1")

    def test_deleting_rtc_bin_gives_defaults(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.control("rtc 1 0x00000004")
            sim.quit()
            os.remove(os.path.join(sim.data_dir, "rtc.bin"))
            with Sim(data_dir=sim.data_dir) as again:
                again.wait_console(BOOTED)
                self.assertEqual(again.control("rtc 1"), "ok 0x00000000")

    def test_boot_mode_dfu_enters_the_loader_once(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.control("rtc 1 0x00010000")
            sim.wait_console("DFU loader active", since=sim.reset())
            self.assertEqual(sim.control("state"), "ok dfu")
            self.assertEqual(sim.quit(), 5)
            # The mode was set back to Normal before the loader took over.
            with Sim(data_dir=sim.data_dir) as again:
                again.wait_console(BOOTED)
                self.assertEqual(again.control("rtc 1"), "ok 0x00000000")

    def test_left_held_at_power_on_shows_the_dfu_screen(self):
        with Sim(hold=["left", "up"]) as sim:
            sim.wait_console("DFU loader active")
            self.assertNotIn("Startup complete", sim.console)
            rows = sim.screen()
            self.assertEqual(len(rows), 64)
            self.assertTrue(all(len(row) == 128 for row in rows))
            # Text in the top lines and the picture below it.
            self.assertIn("#", "".join(rows[0:9]))
            self.assertIn("#", "".join(rows[20:64]))
            png = os.path.join(sim.data_dir, "dfu.png")
            self.assertEqual(sim.control(f"screen png {png}"), "ok")
            with open(png, "rb") as image:
                self.assertEqual(image.read(8), b"\x89PNG\r\n\x1a\n")
            self.assertEqual(sim.quit(), 5)

    def test_recovery_holding_right_wipes_the_registers(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.control("rtc 5 7")
            sim.control("rtc 7 1234")
            sim.quit()
            self._wipe_by_recovery(sim.data_dir)

    def _wipe_by_recovery(self, data_dir):
        started = r"\[ZarnHalVersion\] \x1b\[0mInit OK"
        with Sim(data_dir=data_dir, hold=["up", "right"]) as recovery:
            # The wipe ends in a reset: the early start runs a second time.
            first = recovery.wait_console(started)
            recovery.wait_console(started, since=first.end())
            for key in ("up", "right"):
                recovery.control(f"key up {key}")
            self.assertEqual(recovery.control("rtc 5"), "ok 0x00000000")
            self.assertEqual(recovery.control("rtc 7"), "ok 0x00000000")
            # Only the request to wipe the internal storage is left.
            self.assertEqual(recovery.control("rtc 1"), "ok 0x00000200")
            mark = recovery.mark()
            # Held rather than pressed: the device resets while the key is still down.
            recovery.control("key down down")
            recovery.wait_console(BOOTED, since=mark)
            recovery.control("key up down")

    def test_recovery_left_with_down_changes_nothing(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.control("rtc 7 1234")
            sim.quit()
            self._leave_recovery_with_down(sim.data_dir)

    def _leave_recovery_with_down(self, data_dir):
        with Sim(data_dir=data_dir, hold=["up"]) as recovery:
            recovery.wait_screen(lambda rows: "#" in "".join(rows))
            recovery.control("key up up")
            mark = recovery.mark()
            # Held rather than pressed: the device resets while the key is still down.
            recovery.control("key down down")
            recovery.wait_console(BOOTED, since=mark)
            recovery.control("key up down")
            self.assertEqual(recovery.control("rtc 7"), "ok 0x000004D2")

    def test_fault_prints_crash_report_and_halts_until_reset(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            self.assertEqual(sim.control("fault hardfault"), "ok")
            report = sim.wait_console(r"\[CRASH\]\[ISR [^\]]+\] HardFault(?s:.*)System halted\. Connect debugger for more info")
            text = report.group(0)
            for line in ("\tr0 : 0x", "\tr11 : 0x", "\tlr : 0x", "heap total: ", "heap free: ",
                         "heap watermark: ", "core2: not faulted"):
                self.assertIn(line, text)
            sim.wait_console(r"system halted")
            self.assertTrue(sim.control("state").startswith("ok halted"))
            sim.wait_console(BOOTED, since=sim.reset())
            self.assertEqual(sim.control("state"), "ok running")

    def test_quit_after_crash_exits_non_zero(self):
        with Sim() as sim:
            sim.wait_console(BOOTED)
            sim.control("fault busfault")
            sim.wait_console(r"system halted")
            self.assertEqual(sim.quit(), 2)

    def test_unknown_control_command_answers_err(self):
        with Sim() as sim:
            self.assertTrue(sim.control("frobnicate").startswith("err "))
            self.assertTrue(sim.control("warp x").startswith("err "))


if __name__ == "__main__":
    unittest.main()
