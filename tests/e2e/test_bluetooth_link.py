"""A central that misbehaves on the serial service: writes beyond its credit, to unknown handles,
undecodable bytes, and a link lost in the middle of a reply."""

import importlib.machinery
import importlib.util
import os
import re
import struct
import time
import unittest

from test_bluetooth import ADVERTISING, CENTRAL, BluetoothBoard

WAIT = 30

loader = importlib.machinery.SourceFileLoader("korvex_ble", os.path.join(os.path.dirname(__file__),
                                                                         "../../tools/korvex-ble/korvex-ble"))
spec = importlib.util.spec_from_loader("korvex_ble", loader)
ble = importlib.util.module_from_spec(spec)
loader.exec_module(ble)


def ping(command_id, data):
    """A length-delimited ping request."""
    inner = bytes([0x0A, len(data)]) + data
    body = bytes([0x08, command_id, 0x2A, len(inner)]) + inner
    assert len(body) < 128
    return bytes([len(body)]) + body


class BluetoothLinkTest(BluetoothBoard, unittest.TestCase):
    def connect(self):
        """A paired central with the serial service subscribed; (central, rx, flow) handles."""
        self.wait_advertising()
        central = ble.Central(self.sock, self.keys)
        central.connect()
        central.exchange_mtu()
        mark = self.sim.mark()
        central.expect(ble.SECURITY_REQUEST)
        central.send(ble.PAIR, bytes([ble.IO_KEYBOARD_ONLY, 1, 1]))
        self.sim.wait_console(r"Pass key request event", since=mark)
        time.sleep(0.2)
        central.send(ble.PASSKEY, struct.pack("<I", int(self.sim.control("radio passkey").split()[1])))
        kind, payload = central.expect(ble.PAIR_RESULT)
        self.assertEqual(payload[0], 0)
        self.assertEqual(len(payload), 17)  # bonded: the link key follows
        central.keys["bonds"]["device"] = payload[1:].hex()
        central._save_keys()
        self.sim.wait_console(r"Open RPC connection", since=mark)
        rx = central.find_char(ble.SERIAL_SERVICE, ble.SERIAL_RX)["value"]
        tx = central.find_char(ble.SERIAL_SERVICE, ble.SERIAL_TX)["value"]
        flow = central.find_char(ble.SERIAL_SERVICE, ble.SERIAL_FLOW)["value"]
        central.write(tx + 1, struct.pack("<H", 2))
        central.write(flow + 1, struct.pack("<H", 1))
        return central, rx, flow

    def reply(self, central):
        """The bytes of the next indication, confirmed."""
        while True:
            for i, pdu in enumerate(central.pending):
                if pdu[0] == 0x1D:
                    central.pending.pop(i)
                    central.send(ble.ATT, b"\x1e")
                    return pdu[3:]
            kind, payload = central.read_frame()
            central.background(kind, payload)

    def serve_until(self, central, pattern, since):
        """Confirms the device's indications until the console shows `pattern`."""
        deadline = time.time() + WAIT
        while not re.search(pattern, self.sim.console[since:]):
            self.assertLess(time.time(), deadline, "console never showed %r" % pattern)
            try:
                kind, payload = central.read_frame(timeout=0.1)
            except ble.Failure:
                continue
            if kind == ble.ATT_IN and payload[0] == 0x1D:
                central.send(ble.ATT, b"\x1e")

    def test_writes_beyond_the_credit_and_to_unknown_handles(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        central, rx, flow = self.connect()
        self.assertEqual(struct.unpack(">I", central.read(flow))[0], 1024)
        error = central.att(struct.pack("<BH", 0x12, 0x0999) + b"x", (0x13,))
        self.assertEqual(error[:2], b"\x01\x12")
        self.assertEqual(error[4], 0x01)  # invalid handle

        frame = ping(1, bytes(100))
        stream = frame * (1024 // len(frame) + 2)  # more than the credit holds
        mark = self.sim.mark()
        # The whole credit in four writes, then one more right behind them.
        for at in (0, 256, 512, 768, 1024):
            central.send(ble.ATT, struct.pack("<BH", 0x52, rx) + stream[at:min(at + 256, len(stream))])
        self.sim.wait_console(r"Received \d+, while was ready to receive 0 bytes. Can lead to buffer overflow!",
                              since=mark)
        self.assertIn("overruns=1", self.sim.control("radio credit"))
        # The device still answers every ping it took.
        self.assertIn(bytes(100), self.reply(central))
        self.assertNotIn("Decode failed", self.sim.console[mark:])

    def test_battery_service_follows_the_charger(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        central, rx, flow = self.connect()
        level = central.find_char("180f", "2a19")["value"]
        state = central.find_char("180f", "2a1a")["value"]
        for setting, expected in [("charge=77 usb=1", (77, 0x7B)), ("charge=30 usb=0", (30, 0x6F))]:
            self.sim.control("battery " + setting)
            deadline = time.time() + WAIT
            while (central.read(level)[0], central.read(state)[0]) != expected:
                self.assertLess(time.time(), deadline, setting)
                time.sleep(0.2)

    def test_undecodable_bytes_restart_the_profile(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        central, rx, flow = self.connect()
        mark = self.sim.mark()
        central.send(ble.ATT, struct.pack("<BH", 0x52, rx) + b"\x05\xff\xff\xff\xff\xff")
        # The error answer goes out first; the profile restarts once it is confirmed.
        self.serve_until(central, "BLE session closed due to a decode error", mark)
        self.sim.wait_console("Finished disconnecting the BLE session", since=mark, timeout=WAIT)
        self.sim.wait_console(ADVERTISING, since=mark, timeout=WAIT)

    def test_link_lost_during_a_reply_leaves_rpc_usable(self):
        self.start()
        self.sim.wait_console(ADVERTISING)
        central, rx, flow = self.connect()
        # A long reply (a storage list of a big folder is not needed: a ping echoes its data), left
        # unconfirmed, then the link drops.
        central.send(ble.ATT, struct.pack("<BH", 0x52, rx) + ping(2, bytes(120)))
        deadline = time.time() + WAIT
        while not any(pdu[0] == 0x1D for pdu in central.pending) and time.time() < deadline:
            kind, payload = central.read_frame()
            central.background(kind, payload)
        mark = self.sim.mark()
        central.sock.close()
        self.sim.wait_console(r"Close RPC connection", since=mark, timeout=WAIT)
        deadline = time.time() + WAIT
        while "adv=on" not in self.sim.control("radio state"):
            self.assertLess(time.time(), deadline)
            time.sleep(0.1)
        # The RPC worker is free again: a bonded central gets answers at once.
        self.wait_advertising()
        central = ble.Central(self.sock, self.keys)
        central.connect()
        central.exchange_mtu()
        self.assertTrue(central.secure(ask=False))
        self.sim.wait_console(r"Open RPC connection", since=mark, timeout=WAIT)
        rx = central.find_char(ble.SERIAL_SERVICE, ble.SERIAL_RX)["value"]
        tx = central.find_char(ble.SERIAL_SERVICE, ble.SERIAL_TX)["value"]
        central.write(tx + 1, struct.pack("<H", 2))
        central.send(ble.ATT, struct.pack("<BH", 0x52, rx) + ping(3, b"again"))
        self.assertIn(b"again", self.reply(central))


if __name__ == "__main__":
    unittest.main()
