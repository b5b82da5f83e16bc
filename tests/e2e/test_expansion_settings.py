"""The expansion settings: "Expansion Modules" driven with the board's keys moves the listening from
port to port or stops it (a running module session too), the file it saves is read back from the
card, and a damaged or out-of-range file is handled on boot."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from korvex_sim import Sim, Terminal, make_card, mtools
from module_peer import DEBUG_LOG_ON_LPUART, DEBUG_LOG_ON_USART, ModulePeer, boot_listening, listening
from test_rpc import TOOL, TOOL_TIMEOUT

APP = "Expansion Modules"
STOPPED = r"\[ExpansionSrv\] \x1b\[0mWorker stopped"
DISABLED = r"\[ExpansionSrv\] \x1b\[0mDetection disabled"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
CARD_UNMOUNTED = r"\[Storage\] \x1b\[0mSD card unmount\r?\n"
APP_STOPPED = r"\[Loader\] \x1b\[0mApplication stopped"
HEARTBEAT = b"\x01\x01"
STATUS_OK = b"\x02\x00\x02"


def settings_file(uart_index, checksum=None):
    """The saved structure of the settings: magic 0xEA, version 0, byte-sum checksum, one byte."""
    payload = bytes([uart_index])
    return bytes([0xEA, 0, sum(payload) % 256 if checksum is None else checksum, 0]) + bytes(4) + payload


class ExpansionSettingsTest(unittest.TestCase):
    def boot(self, files=None, **listen):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-expansion-")
        self.addCleanup(shutil.rmtree, data_dir, ignore_errors=True)
        make_card(data_dir, {".int/" + name: content for name, content in (files or {}).items()} or {".int": None})
        self.sim = Sim(data_dir=data_dir)
        self.addCleanup(self.sim.close)
        mark = boot_listening(self.sim, **listen)
        # The card's mount reloads the settings file, which would undo a choice not saved yet.
        self.sim.wait_console(CARD_MOUNTED, since=mark)
        return mark

    def peer(self, line):
        peer = ModulePeer(self.sim, line)
        self.addCleanup(peer.close)
        return peer

    def rpc(self, *args):
        # The USB serial channel comes up a little after the boot: its command line greets then.
        if not os.path.exists(os.path.join(self.sim.data_dir, "usb0")):
            with Terminal(self.sim) as terminal:
                terminal.greeting()
        done = subprocess.run([TOOL, os.path.join(self.sim.data_dir, "usb0"), *args], capture_output=True,
                              timeout=TOOL_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return done.stdout

    def stored(self):
        return self.rpc("read", "/int/.expansion.settings", "-")

    def open_app(self):
        before = self.sim.screen()
        self.rpc("app", "start", APP)
        self.sim.wait_screen(lambda rows: rows != before and "#" in "".join(rows))

    def key(self, key, pattern):
        """Presses a key and waits for what it makes the service log."""
        mark = self.sim.mark()
        self.assertEqual(self.sim.control(f"key press {key}"), "ok")
        self.sim.wait_console(pattern, since=mark)

    def connect(self, peer, baud, noisy=False):
        heartbeat, answer = peer.handshake(baud, noisy)
        self.assertEqual((heartbeat, answer), (HEARTBEAT, STATUS_OK))

    def assert_no_echo_for_a_while(self, peer, stop):
        """The module's heartbeats stay unanswered for well over the device's 250 ms."""
        deadline = time.monotonic() + 5
        while time.monotonic() - peer.last_echo < 0.6:
            self.assertLess(time.monotonic(), deadline, "the device kept answering")
            time.sleep(0.05)
        stop.set()
        peer.beater.join()


class ListenPortTest(ExpansionSettingsTest):
    def test_lpuart_moves_the_detection_there_and_survives_reset(self):
        self.boot(log=DEBUG_LOG_ON_USART)
        self.assertEqual(self.stored(), settings_file(0))
        self.open_app()
        self.key("right", r"Listen serial changed to LPUART")
        self.key("back", APP_STOPPED)
        self.assertEqual(self.stored(), settings_file(1))
        lpuart = self.peer("lpuart")
        self.connect(lpuart, 115200)
        lpuart.close()
        mark = self.sim.reset()
        self.sim.wait_console(listening("LPUART"), since=mark)
        self.connect(self.peer("lpuart"), 921600)

    def test_none_stops_a_running_session_and_the_detection(self):
        self.boot(files={".expansion.settings": settings_file(1)}, log=DEBUG_LOG_ON_USART, port="LPUART")
        lpuart = self.peer("lpuart")
        self.connect(lpuart, 230400)
        self.assertEqual(lpuart.exchange(b"\x04\x00\x04", STATUS_OK), STATUS_OK)
        stop = lpuart.keep_alive()
        self.open_app()
        mark = self.sim.mark()
        self.key("right", DISABLED)
        self.sim.wait_console(STOPPED, since=mark)
        self.assert_no_echo_for_a_while(lpuart, stop)
        # Nobody listens any more: a module that announces itself gets no greeting.
        lpuart.set_rate(9600)
        self.assertEqual(lpuart.announce(attempts=3), b"")
        self.key("back", APP_STOPPED)
        self.assertEqual(self.stored(), settings_file(2))

    def test_another_port_while_a_session_runs_ends_it_without_reconnecting(self):
        self.boot()
        usart = self.peer("usart")
        self.connect(usart, 115200)
        stop = usart.keep_alive()
        self.open_app()
        mark = self.sim.mark()
        self.key("right", r"Listen serial changed to LPUART")
        self.sim.wait_console(STOPPED, since=mark)
        self.assert_no_echo_for_a_while(usart, stop)
        # The USART is no longer watched: announcing there starts nothing.
        usart.set_rate(9600)
        self.assertEqual(usart.announce(attempts=3), b"")
        self.key("back", APP_STOPPED)
        self.assertEqual(self.stored(), settings_file(1))
        # A module on the LPUART, which carries the log until the device takes it, gets a session.
        lpuart = self.peer("lpuart")
        self.connect(lpuart, 115200, noisy=True)
        self.assertEqual(lpuart.exchange(HEARTBEAT, HEARTBEAT), HEARTBEAT)


class SettingsFileTest(ExpansionSettingsTest):
    def test_damaged_file_gives_the_usart_and_is_written_anew(self):
        for what, content in (("bad checksum", settings_file(1, checksum=0x55)), ("cut short", settings_file(1)[:8]),
                              ("other magic", bytes([0x17]) + settings_file(1)[1:])):
            with self.subTest(what):
                # The first start (before the debug log is set up) finds the file and replaces it.
                self.boot(files={".expansion.settings": content})
                self.sim.wait_console(r"\[ExpansionSettings\] \x1b\[0mFailed to load file, using defaults")
                self.assertEqual(self.stored(), settings_file(0))
                usart = ModulePeer(self.sim, "usart")
                self.connect(usart, 9600)
                usart.close()
                self.sim.close()

    def test_a_card_whose_file_says_lpuart_moves_the_detection_there(self):
        self.boot()
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("card remove"), "ok")
        self.sim.wait_console(CARD_UNMOUNTED, since=mark)
        host = os.path.join(self.sim.data_dir, "settings")
        with open(host, "wb") as out:
            out.write(settings_file(1))
        mtools("mcopy", os.path.join(self.sim.data_dir, "sd.img"), 0, "-o", host, "::/.int/.expansion.settings")
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("card insert"), "ok")
        self.sim.wait_console(r"Listen serial changed to LPUART", since=mark)
        usart = self.peer("usart")
        self.assertEqual(usart.announce(attempts=3), b"")
        # The LPUART carries the log until the device takes it for the module.
        self.connect(self.peer("lpuart"), 230400, noisy=True)

    def test_a_port_number_past_the_table_means_none_and_is_saved_as_none(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-expansion-")
        self.addCleanup(shutil.rmtree, data_dir, ignore_errors=True)
        make_card(data_dir, {".int/.expansion.settings": settings_file(7)})
        self.sim = Sim(data_dir=data_dir)
        self.addCleanup(self.sim.close)
        self.sim.wait_console(r"Startup complete")
        self.sim.control(f"rtc 1 {DEBUG_LOG_ON_LPUART:#x}")
        mark = self.sim.reset()
        self.sim.wait_console(CARD_MOUNTED, since=mark)
        self.assertEqual(self.stored(), settings_file(7))
        self.assertNotIn("Detection enabled", self.sim.console)
        self.assertEqual(self.peer("usart").announce(attempts=3), b"")
        self.open_app()
        self.key("back", APP_STOPPED)
        self.assertEqual(self.stored(), settings_file(2))


if __name__ == "__main__":
    unittest.main()
