"""The expansion port from a module's side: a test module on DIR/usart speaks the frames byte by byte
at the real rates (the board's wire garbles a module at any other rate than the port's), and the
device's answers are compared byte for byte."""

import time
import unittest

from korvex_sim import Sim
from module_peer import ModulePeer, boot_listening, with_checksum

HEARTBEAT = bytes.fromhex("0101")
STATUS_OK = bytes.fromhex("020002")
STATUS_BAD_RATE = bytes.fromhex("020200")
START_RPC = bytes.fromhex("040004")
STOP_RPC = bytes.fromhex("040105")
ENABLE_OTG = bytes.fromhex("040206")
DISABLE_OTG = bytes.fromhex("040307")
BAUD_RATE = {
    9600: bytes.fromhex("0380250000a6"),
    115200: bytes.fromhex("0300c20100c0"),
    230400: bytes.fromhex("030084030084"),
    921600: bytes.fromhex("0300100e001d"),
}
WORKER_STOPPED = r"\[ExpansionSrv\] \x1b\[0mWorker stopped"
PING_DATA = bytes(range(140))


def ping(request_tag, command_id, data):
    """A length-delimited PB_Main ping request (field 5) or response (field 6), written out by hand:
    command_id (field 1), then the ping message holding its bytes (field 1)."""
    inner = bytes([0x0A, 0x80 | (len(data) & 0x7F), len(data) >> 7]) + data
    body = bytes([0x08, command_id, (request_tag << 3) | 2, 0x80 | (len(inner) & 0x7F), len(inner) >> 7]) + inner
    return bytes([0x80 | (len(body) & 0x7F), len(body) >> 7]) + body


def data_frame(payload):
    return with_checksum(bytes([0x05, len(payload)]) + payload)


class ExpansionTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim()
        self.addCleanup(self.sim.close)
        boot_listening(self.sim)
        self.peer = ModulePeer(self.sim)
        self.addCleanup(self.peer.close)

    def connect(self, baud):
        heartbeat, answer = self.peer.handshake(baud)
        self.assertEqual(heartbeat, HEARTBEAT)
        self.assertEqual(answer, STATUS_OK)

    def start_rpc(self, baud):
        self.connect(baud)
        self.assertEqual(self.peer.exchange(START_RPC, STATUS_OK), STATUS_OK)

    def send_request(self, request):
        """Data frames of 64 bytes at most, each after the device's acknowledgement of the one before."""
        for at in range(0, len(request), 64):
            self.assertEqual(self.peer.exchange(data_frame(request[at:at + 64]), STATUS_OK), STATUS_OK)

    def heartbeats_until_unanswered(self):
        """Keeps the line busy with a heartbeat every 50 ms until the device stops echoing them."""
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.peer.write(HEARTBEAT)
            if self.peer.read(2, timeout=0.1) != HEARTBEAT:
                return
            time.sleep(0.05)
        self.fail("the device kept echoing heartbeats")

    def wait_worker_stopped(self, mark):
        self.sim.wait_console(WORKER_STOPPED, since=mark)


class HandshakeTest(ExpansionTest):
    def test_frames_of_the_table(self):
        self.assertEqual(with_checksum(bytes.fromhex("0380250000")), BAUD_RATE[9600])
        self.assertEqual(with_checksum(bytes.fromhex("0300c20100")), BAUD_RATE[115200])
        self.assertEqual(with_checksum(bytes.fromhex("0300840300")), BAUD_RATE[230400])
        self.assertEqual(with_checksum(bytes.fromhex("0300100e00")), BAUD_RATE[921600])
        self.assertEqual(data_frame(bytes.fromhex("0a0b0c")), bytes.fromhex("05030a0b0c0b"))
        self.assertEqual(data_frame(b""), bytes.fromhex("050005"))

    def test_rate_agreed_at_9600_then_heartbeats_at_the_new_rate(self):
        self.assertEqual(self.peer.announce(), HEARTBEAT)
        for rejected in (4000001, 9599, 0):
            with self.subTest(rejected=rejected):
                mark = self.sim.mark()
                frame = with_checksum(bytes([0x03]) + rejected.to_bytes(4, "little"))
                self.assertEqual(self.peer.exchange(frame, STATUS_BAD_RATE), STATUS_BAD_RATE)
                self.sim.wait_console(rf"Proposed baud rate: {rejected}\r?\n.*Bad baud rate", since=mark)
        # Still in the handshake at 9600: a supported rate is agreed, the answer still at 9600.
        self.assertEqual(self.peer.exchange(BAUD_RATE[115200], STATUS_OK), STATUS_OK)
        self.peer.follow_switch(115200)
        for _ in range(5):
            self.assertEqual(self.peer.exchange(HEARTBEAT, HEARTBEAT), HEARTBEAT)

    def test_otg_commands_reach_the_power_service(self):
        self.connect(230400)
        mark = self.sim.mark()
        self.assertEqual(self.peer.exchange(ENABLE_OTG, STATUS_OK), STATUS_OK)
        # USB is plugged in: the power service holds the 5 V output back, which it says.
        self.sim.wait_console(r"Postponing OTG enable: VBUS\(5\.0\) >= 4\.5v", since=mark)
        self.assertEqual(self.peer.exchange(DISABLE_OTG, STATUS_OK), STATUS_OK)
        self.assertEqual(self.peer.exchange(HEARTBEAT, HEARTBEAT), HEARTBEAT)


class RpcTest(ExpansionTest):
    def read_reply_frame(self, size):
        frame = self.peer.read(size + 3)
        self.assertEqual(len(frame), size + 3)
        self.assertEqual(frame[:2], bytes([0x05, size]))
        self.assertEqual(frame, data_frame(frame[2:-1]))
        return frame[2:-1]

    def test_ping_goes_both_ways_in_frames_of_64_each_after_an_acknowledgement(self):
        self.start_rpc(921600)
        request = ping(5, 1, PING_DATA)
        self.assertEqual(len(request), 150)
        self.send_request(request)
        reply = b""
        for size in (64, 64, 22):
            reply += self.read_reply_frame(size)
            if size == 64:
                # Nothing more until the module acknowledges (well inside the 250 ms it has).
                self.assertEqual(self.peer.read(1, timeout=0.1), b"")
            self.peer.write(STATUS_OK)
        self.assertEqual(reply, ping(6, 1, PING_DATA))
        # One acknowledgement too many is harmless; heartbeats still go both ways during RPC.
        self.peer.write(STATUS_OK)
        self.assertEqual(self.peer.exchange(HEARTBEAT, HEARTBEAT), HEARTBEAT)
        self.assertEqual(self.peer.exchange(STOP_RPC, STATUS_OK), STATUS_OK)
        self.assertEqual(self.peer.exchange(HEARTBEAT, HEARTBEAT), HEARTBEAT)

    def test_heartbeat_echoes_never_split_a_reply_frame(self):
        # Each acknowledgement goes out with a heartbeat, so the device echoes it while its RPC
        # thread already sends the next Data frame: the two must take turns frame by frame.
        self.start_rpc(921600)
        data = bytes(range(256)) * 4
        self.send_request(ping(5, 3, data))
        expected = ping(6, 3, data)
        reply, echoes, acks = b"", 0, 0
        while len(reply) < len(expected):
            kind = self.peer.read(1)
            self.assertIn(kind, (b"\x01", b"\x05"), f"a frame starts with {kind!r} after {len(reply)} bytes")
            if kind == b"\x01":
                self.assertEqual(self.peer.read(1), b"\x01")
                echoes += 1
                continue
            size = self.peer.read(1)
            frame = kind + size + self.peer.read(size[0] + 1)
            self.assertEqual(frame, data_frame(frame[2:-1]))
            reply += frame[2:-1]
            self.peer.write(STATUS_OK + HEARTBEAT)
            acks += 1
        self.assertEqual(reply, expected)
        while echoes < acks:
            self.assertEqual(self.peer.read(2), HEARTBEAT)
            echoes += 1
        self.assertEqual(self.peer.exchange(HEARTBEAT, HEARTBEAT), HEARTBEAT)

    def test_a_module_that_stops_acknowledging_ends_the_worker(self):
        cases = (
            # Heartbeats keep the line busy, so only the missing acknowledgement ends it.
            ("heartbeats only", self.heartbeats_until_unanswered),
            # The session closes while its send waits for the acknowledgement: the send gives up
            # after its time, the stop is still answered, then the worker ends.
            ("stop while the reply waits", lambda: self.assertEqual(self.peer.exchange(STOP_RPC, STATUS_OK), STATUS_OK)),
        )
        for what, then in cases:
            with self.subTest(what):
                mark = self.sim.mark()
                self.start_rpc(115200)
                self.send_request(ping(5, 2, PING_DATA))
                self.read_reply_frame(64)
                then()
                self.wait_worker_stopped(mark)
                self.peer.set_rate(9600)
        # Detection is back: a fresh handshake at 9600 works.
        self.start_rpc(9600)


class ProtocolErrorTest(ExpansionTest):
    def test_errors_end_the_worker_and_a_fresh_handshake_works(self):
        connected = lambda: self.connect(9600)
        rpc = lambda: self.start_rpc(9600)
        announced = lambda: self.assertEqual(self.peer.announce(), HEARTBEAT)
        cases = (
            ("silence", connected, b""),
            ("silence in the handshake", announced, b""),
            ("bad checksum", connected, bytes.fromhex("0100")),
            ("type 0", connected, bytes.fromhex("00")),
            ("type 6", connected, bytes.fromhex("06")),
            ("type 7", connected, bytes.fromhex("07")),
            ("data of 65", rpc, bytes.fromhex("0541")),
            ("heartbeat in the handshake", announced, HEARTBEAT),
            ("data while connected", connected, data_frame(b"\x01")),
            ("stop while connected", connected, STOP_RPC),
            ("unknown command", connected, with_checksum(bytes.fromhex("0407"))),
            ("start while RPC runs", rpc, START_RPC),
            ("rate while RPC runs", rpc, BAUD_RATE[9600]),
            ("status with an error", rpc, bytes.fromhex("020103")),
        )
        for what, before, frame in cases:
            with self.subTest(what):
                mark = self.sim.mark()
                before()
                self.peer.write(frame)
                self.wait_worker_stopped(mark)
        self.connect(9600)

    def test_line_faults_end_the_worker(self):
        def framing_error():
            self.assertEqual(self.sim.control("uart error usart frame"), "ok")
            self.peer.write(HEARTBEAT)

        def break_on_the_line():
            self.assertEqual(self.sim.control("uart low usart 20"), "ok")

        def wrong_rate():
            # The module forgets the agreed 230400 and goes on at 115200.
            self.peer.set_rate(115200)
            self.peer.write(HEARTBEAT * 4)

        for what, fault in (("framing error", framing_error), ("break", break_on_the_line), ("wrong rate", wrong_rate)):
            with self.subTest(what):
                mark = self.sim.mark()
                self.connect(230400)
                fault()
                self.wait_worker_stopped(mark)
                self.peer.set_rate(9600)
        self.connect(921600)


if __name__ == "__main__":
    unittest.main()
