"""The device's RPC replies read by an independent implementation: requests are encoded and replies
decoded with protoc against the project's schema, so nothing of our own encoder or decoder sits on
either side of the wire."""

import os
import re
import subprocess
import tempfile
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

    def exchange(self, text, replies):
        """Sends one request given in protobuf text format; returns the decoded text of `replies`
        frames as they come back."""
        body = protoc("encode", text.encode())
        self.terminal.write(varint(len(body)) + body)
        decoded = []
        pending = b""
        while len(decoded) < replies:
            pending += self.terminal.expect(ANY_BYTES)
            while pending:
                try:
                    length, at = read_varint(pending, 0)
                except IndexError:
                    break
                if len(pending) < at + length:
                    break
                decoded.append(protoc("decode", pending[at:at + length]).decode())
                pending = pending[at + length:]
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


if __name__ == "__main__":
    unittest.main()
