"""Input meant for something that has ended never reaches the shell as typing: the bytes a host sent
for an RPC session after the session closed, and the rest of an upload that failed. Each case carries
a shell command that would delete a file if the shell ever read it."""

import os
import tempfile
import threading
import unittest

from korvex_sim import Sim, Terminal, make_card, mtools
from test_rpc_protoc import protoc, varint

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
PRECIOUS = b"keep me, I am precious"
EVIL = b"\r\x03storage remove /ext/precious.txt\r"
DROPPED = r"\[RpcCli\] \x1b\[0mSession ended, \d+ bytes sent for it dropped"


def frame(text):
    body = protoc("encode", text.encode())
    return varint(len(body)) + body


class SessionInput(unittest.TestCase):
    def setUp(self):
        self.data_dir = tempfile.mkdtemp(prefix="korvex-e2e-input-")
        self.image = make_card(self.data_dir, {"/precious.txt": PRECIOUS})
        self.sim = Sim(data_dir=self.data_dir)
        self.sim.own_dir = True
        self.addCleanup(self.sim.close)
        self.sim.wait_console(BOOTED)
        self.sim.wait_console(CARD_MOUNTED)
        self.terminal = Terminal(self.sim)
        self.addCleanup(self.terminal.__exit__)
        self.terminal.greeting()

    def start_session(self):
        self.terminal.write(b"start_rpc_session\r")
        self.terminal.expect(b"start_rpc_session\r\n")

    def assert_shell_clean_and_file_kept(self):
        """After the prompt that came back, the shell's line is empty, and the file is on the card
        unchanged."""
        self.assertEqual(self.terminal.run("storage stat /ext/precious.txt"), b"File, size: %db\r\n" % len(PRECIOUS))
        self.assertEqual(self.sim.quit(), 0)
        self.assertEqual(mtools("mtype", self.image, 0, "::/precious.txt"), PRECIOUS)

    def test_after_a_decode_error_the_rest_of_the_line_is_dropped(self):
        self.start_session()
        # A frame the decoder refuses, then what a confused host keeps sending.
        self.terminal.write(b"\x02\x0f\xff" + b" " * 2000 + EVIL)
        self.terminal.expect(b"\x04\x10\x02\x22\x00")
        # The inert session swallows some of it, the end of the session drops the rest.
        self.terminal.expect(Terminal.PROMPT)
        self.assert_shell_clean_and_file_kept()

    def test_after_a_stop_request_what_follows_it_is_dropped(self):
        self.start_session()
        self.terminal.write(frame("command_id: 7 stop_session {}"))
        self.terminal.expect(b"\x08\x07\x22\x00")
        # The host goes on as if the session were still there.
        self.terminal.write(EVIL)
        self.terminal.expect(Terminal.PROMPT)
        self.assert_shell_clean_and_file_kept()

    def test_a_session_that_stalls_drops_the_frames_still_coming(self):
        self.start_session()
        mark = self.sim.mark()
        # Pings whose replies nobody reads fill the line back to the host; the session stops taking
        # input, and the write behind them carries the shell command in its data.
        ping = frame("command_id: 1 system_ping_request {}")
        write = frame('command_id: 2 storage_write_request { path: "/ext/other.txt" file { data: "%s" } }'
                      % "".join("\\%03o" % byte for byte in EVIL))
        blob = memoryview(ping * 20000 + write)
        failure = []

        def send_without_reading():
            try:
                os.set_blocking(self.terminal.fd, True)
                left = blob
                while left:
                    left = left[os.write(self.terminal.fd, left):]
            except OSError as error:
                failure.append(error)

        writer = threading.Thread(target=send_without_reading, daemon=True)
        writer.start()
        self.sim.wait_console(r"\[RpcCli\] \x1b\[0mSession took no input for 3000 ms, closing it", since=mark)
        # The host reads again: the session ends and everything it still sends is dropped.
        self.terminal.expect(Terminal.PROMPT, timeout=60)
        writer.join(60)
        self.assertFalse(writer.is_alive())
        self.assertEqual(failure, [])
        self.sim.wait_console(DROPPED, since=mark)
        os.set_blocking(self.terminal.fd, False)
        self.assert_shell_clean_and_file_kept()

    def test_the_rest_of_a_failed_upload_is_dropped(self):
        size = 8192
        self.terminal.write(b"storage write_chunk /ext/upload.bin %d\r" % size)
        self.terminal.expect(b"Ready\r\n")
        self.terminal.write(b"x" * 1024)
        self.assertEqual(self.sim.control("card remove"), "ok")
        self.sim.wait_console(r"\[StorageExt\] \x1b\[0mcard removed")
        rest = (EVIL * (size // len(EVIL) + 1))[:size - 1024]
        self.terminal.write(rest)
        self.terminal.expect(b"Storage error: ")
        mark = self.sim.mark()
        self.assertEqual(self.sim.control("card insert"), "ok")
        self.sim.wait_console(r"\[StorageExt\] \x1b\[0mcard mounted", since=mark)
        self.terminal.expect(Terminal.PROMPT)
        self.assert_shell_clean_and_file_kept()


if __name__ == "__main__":
    unittest.main()
