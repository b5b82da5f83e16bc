"""A test module on one of the board's serial lines: raw bytes at the termios rate the test chooses,
so the board's wire decodes them at the module's own rate. The tests write their frames out as
bytes; this only appends checksums and does the handshake's steps."""

import os
import select
import termios
import threading
import time

SPEEDS = {9600: termios.B9600, 115200: termios.B115200, 230400: termios.B230400, 921600: termios.B921600}
# The log at debug level on the LPUART, so that a module on the USART leaves it alone, or on the
# USART for a module on the LPUART.
DEBUG_LOG_ON_LPUART = 0x04000005
DEBUG_LOG_ON_USART = 0x00000005
BOOTED = r"Startup complete"


def listening(port):
    return rf"\[ExpansionSrv\] \x1b\[0mDetection enabled on {port}"


def checksum(frame):
    value = 0
    for byte in frame:
        value ^= byte
    return value


def with_checksum(frame):
    return bytes(frame) + bytes([checksum(frame)])


def boot_listening(sim, registers=(), log=DEBUG_LOG_ON_LPUART, port="USART"):
    """Restarts a fresh board with the debug log where `log` says and the backup `registers` given
    ((index, value) pairs); returns once it listens on `port`."""
    sim.wait_console(BOOTED)
    sim.control(f"rtc 1 {log:#x}")
    for index, value in registers:
        sim.control(f"rtc {index} {value:#x}")
    mark = sim.reset()
    sim.wait_console(listening(port), since=mark)
    return mark


class ModulePeer:
    def __init__(self, sim, line="usart", timeout=5.0):
        self.sim = sim
        self.line = line
        self.timeout = timeout
        self.fd = os.open(os.path.join(sim.data_dir, line), os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        self.set_rate(9600)
        assert sim.control(f"uart peer {line} tty") == "ok"

    def close(self):
        if self.fd < 0:
            return
        self.sim.control(f"uart peer {self.line} port")
        os.close(self.fd)
        self.fd = -1

    def set_rate(self, baud):
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = attrs[1] = attrs[3] = 0
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[4] = attrs[5] = SPEEDS[baud]
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def port_rate(self):
        state = self.sim.control("uart state")
        field = next(part for part in state.split() if part.startswith(self.line + "="))
        return field.split("=")[1].split(",")[0]

    def follow_switch(self, baud):
        """After the device's answer to a rate: waits until the port runs it, then switches too."""
        deadline = time.monotonic() + self.timeout
        while self.port_rate() != str(baud):
            assert time.monotonic() < deadline, f"the port never switched to {baud}"
        self.set_rate(baud)

    def write(self, data):
        os.write(self.fd, bytes(data))

    def read(self, count, timeout=None):
        """Up to `count` bytes, fewer when the time runs out (timeout 0: what is there now)."""
        data = b""
        deadline = time.monotonic() + (timeout if timeout is not None else self.timeout)
        while len(data) < count:
            remaining = max(deadline - time.monotonic(), 0)
            if not select.select([self.fd], [], [], remaining)[0]:
                break
            try:
                data += os.read(self.fd, count - len(data))
            except BlockingIOError:
                pass
        return data

    def drain(self):
        while self.read(4096, timeout=0):
            pass

    def exchange(self, request, expected):
        """Sends bytes and returns exactly as many as `expected` has (or what came in time)."""
        self.write(request)
        return self.read(len(expected))

    def keep_alive(self):
        """Sends a heartbeat every 100 ms from a thread and drops what comes back, as a module does
        between requests, until the returned event is set."""
        stop = threading.Event()
        self.last_echo = time.monotonic()

        def beat():
            while not stop.is_set():
                self.write(b"\x01\x01")
                if self.read(2, timeout=0.1) == b"\x01\x01":
                    self.last_echo = time.monotonic()
                stop.wait(0.05)

        self.beater = threading.Thread(target=beat, daemon=True)
        self.beater.start()
        return stop

    def announce(self, attempts=10, noisy=False):
        """Pulls the line low with one byte the device does not receive, then expects its heartbeat.
        A device that has just ended a session may not listen yet, so a module tries again (after
        200 ms each time) as long as nothing comes back. `noisy`: the line carries the log before the
        device takes it, so the heartbeat is looked for in what comes."""
        self.drain()
        for _ in range(attempts):
            self.write(b"\x00")
            if noisy:
                heard = self.read(4096, timeout=0.2)
                if b"\x01\x01" in heard:
                    return b"\x01\x01"
                continue
            heartbeat = self.read(2, timeout=0.2)
            if heartbeat:
                return heartbeat + self.read(2 - len(heartbeat))
        return b""

    def handshake(self, baud, noisy=False):
        """Announce and agree on `baud`; returns the device's two answers."""
        heartbeat = self.announce(noisy=noisy)
        answer = self.exchange(with_checksum([0x03, *baud.to_bytes(4, "little")]), b"\x02\x00\x02")
        if answer == b"\x02\x00\x02":
            self.follow_switch(baud)
        return heartbeat, answer
