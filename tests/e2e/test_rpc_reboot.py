"""RPC reboot requests reach the power service and restart the device in the mode asked for."""

import unittest

from korvex_sim import Sim, Terminal
from test_rpc import BOOTED, CARD_MOUNTED, formatted_data_dir

# A session frame: the length, then PB_Main with command_id (field 1) and, in field 31, the
# reboot request whose mode (field 1) is given; mode 0 is the default and not written.
def reboot_frame(mode):
    request = b"" if mode == 0 else bytes([0x08, mode])
    body = bytes([0x08, 0x01, 0xFA, 0x01, len(request)]) + request
    return bytes([len(body)]) + body


class RpcRebootTest(unittest.TestCase):
    def setUp(self):
        self.sim = Sim(data_dir=formatted_data_dir())
        self.sim.own_dir = True
        self.addCleanup(self.sim.close)
        self.sim.wait_console(BOOTED)
        self.sim.wait_console(CARD_MOUNTED)

    def reboot(self, mode):
        terminal = Terminal(self.sim)
        terminal.greeting()
        terminal.write(b"start_rpc_session\r")
        terminal.expect(b"start_rpc_session\r\n")
        mark = self.sim.mark()
        terminal.write(reboot_frame(mode))
        return mark

    def test_reboot_to_the_system_starts_it_again(self):
        mark = self.reboot(0)
        self.sim.wait_console(BOOTED, since=mark)

    def test_reboot_to_dfu_ends_in_the_chips_loader(self):
        mark = self.reboot(1)
        self.sim.wait_console("DFU loader active", since=mark)


if __name__ == "__main__":
    unittest.main()
