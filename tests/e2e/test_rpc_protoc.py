"""The device's RPC replies read by an independent implementation: requests are encoded and replies
decoded with protoc against the project's schema, so nothing of our own encoder or decoder sits on
either side of the wire."""

import os
import re
import subprocess
import tempfile
import time
import unittest

from korvex_sim import Sim, Terminal

BOOTED = r"\[I\]\[Korvex\] \x1b\[0m.*Startup complete"
CARD_MOUNTED = r"\[Storage\] \x1b\[0mSD card mount\r?\n"
ANY_BYTES = re.compile(rb"[\s\S]+")
SCHEMA_DIR = os.path.join(os.path.dirname(__file__), "../../assets/protobuf")


def protoc(mode, data):
    done = subprocess.run(["protoc", f"--proto_path={SCHEMA_DIR}", f"--{mode}=PB.Main", "rpc_main.proto"],
                          input=data, capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def read_varint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


class RpcAgainstProtocTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.close)
        self.sim.wait_console(BOOTED)
        self.sim.wait_console(CARD_MOUNTED)
        self.terminal = Terminal(self.sim)
        self.addCleanup(self.terminal.close)
        self.terminal.greeting()
        self.terminal.write(b"start_rpc_session\r")
        self.terminal.expect(b"start_rpc_session\r\n")
        self.pending = b""

    def exchange(self, text, replies):
        """Sends one request given in protobuf text format; returns the decoded text of `replies`
        frames as they come back."""
        body = protoc("encode", text.encode())
        self.terminal.write(varint(len(body)) + body)
        return self.receive(replies)

    def receive(self, replies):
        decoded = []
        while len(decoded) < replies:
            self.pending += self.terminal.expect(ANY_BYTES)
            while self.pending:
                try:
                    length, at = read_varint(self.pending, 0)
                except IndexError:
                    break
                if len(self.pending) < at + length:
                    break
                decoded.append(protoc("decode", self.pending[at:at + length]).decode())
                self.pending = self.pending[at + length:]
        return decoded

    def test_replies_decode_with_protoc(self):
        [pong] = self.exchange('command_id: 7 system_ping_request { data: "\\001\\002\\377" }', 1)
        self.assertIn("command_id: 7", pong)
        self.assertIn('system_ping_response {\n  data: "\\001\\002\\377"\n}', pong)

        [version] = self.exchange("command_id: 8 system_protobuf_version_request {}", 1)
        self.assertIn("system_protobuf_version_response", version)
        self.assertIn("minor: 25", version)

        [created] = self.exchange('command_id: 9 storage_mkdir_request { path: "/ext/decoded" }', 1)
        self.assertNotIn("command_status", created, "OK is the default and is not sent")
        [stat] = self.exchange('command_id: 10 storage_stat_request { path: "/ext/decoded" }', 1)
        self.assertIn("type: DIR", stat)

        [missing] = self.exchange('command_id: 11 storage_stat_request { path: "/ext/nothing here" }', 1)
        self.assertIn("command_status: ERROR_STORAGE_NOT_EXIST", missing)

        [unknown] = self.exchange("command_id: 12 empty {}", 1)
        self.assertIn("command_id: 12", unknown)
        self.assertIn("command_status: ERROR_NOT_IMPLEMENTED", unknown)

        [stopped] = self.exchange("command_id: 13 stop_session {}", 1)
        self.assertIn("command_id: 13", stopped)
        self.terminal.expect(Terminal.PROMPT)

    def test_desktop_lock_state_and_status_messages(self):
        [unlocked] = self.exchange("command_id: 1 desktop_is_locked_request {}", 1)
        self.assertIn("command_status: ERROR\n", unlocked)
        [subscribed] = self.exchange("command_id: 2 desktop_status_subscribe_request {}", 1)
        self.assertNotIn("command_status", subscribed)
        [twice] = self.exchange("command_id: 3 desktop_status_subscribe_request {}", 1)
        self.assertIn("command_status: ERROR\n", twice)

        # Up opens the lock menu, whose first entry locks.
        home = self.sim.screen()
        self.assertEqual(self.sim.control("key press up"), "ok")
        self.sim.wait_screen(lambda rows: rows != home)
        self.assertEqual(self.sim.control("key press ok"), "ok")
        [status] = self.receive(1)
        self.assertIn("desktop_status {\n  locked: true\n}", status)
        [locked] = self.exchange("command_id: 4 desktop_is_locked_request {}", 1)
        self.assertNotIn("command_status", locked)

        [unlocking, status] = self.exchange("command_id: 5 desktop_unlock_request {}", 2)
        replies = unlocking + status
        self.assertIn("command_id: 5", replies)
        self.assertIn("desktop_status {\n}", replies, "locked false is the default and is not sent")
        [unsubscribed] = self.exchange("command_id: 6 desktop_status_unsubscribe_request {}", 1)
        self.assertNotIn("command_status", unsubscribed)
        [again] = self.exchange("command_id: 7 desktop_status_unsubscribe_request {}", 1)
        self.assertIn("command_status: ERROR\n", again)

    def test_alert_sounds_vibrates_and_answers_at_once(self):
        for channel in ("speaker", "vibro"):
            self.sim.control(f"trace {channel}", multiline=True)
        [alerted] = self.exchange("command_id: 21 system_play_audiovisual_alert_request {}", 1)
        self.assertIn("command_id: 21", alerted)
        self.assertNotIn("command_status", alerted)
        deadline = time.monotonic() + 10
        speaker, vibro = [], []
        def sounded(hz):
            # The tone timer's divider puts a note within a fraction of a percent of its pitch.
            return any(abs(float(line.split("freq=")[1].split()[0]) - hz) < hz / 100 for line in speaker
                       if "freq=" in line)

        while not (sounded(2093.0) and sounded(261.6) and any(" on" in line for line in vibro)):
            self.assertLess(time.monotonic(), deadline, f"speaker {speaker} vibro {vibro}")
            time.sleep(0.05)
            speaker += self.sim.control("trace speaker", multiline=True)[1:]
            vibro += self.sim.control("trace vibro", multiline=True)[1:]

    def test_otg_mode_through_the_power_service(self):
        [mode] = self.exchange("command_id: 31 gpio_get_otg_mode {}", 1)
        self.assertIn("gpio_get_otg_mode_response", mode)
        [switched] = self.exchange("command_id: 32 gpio_set_otg_mode { mode: ON }", 1)
        self.assertNotIn("command_status", switched)
        [refused] = self.exchange("command_id: 33 gpio_set_otg_mode { mode: 5 }", 1)
        self.assertIn("command_status: ERROR_INVALID_PARAMETERS", refused)


if __name__ == "__main__":
    unittest.main()
