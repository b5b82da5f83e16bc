"""Drives korvex-sim from outside for end-to-end tests: the process, its console and its control socket."""

import os
import re
import select
import shutil
import socket
import subprocess
import tempfile
import termios
import threading
import time

SIM = os.environ.get("KORVEX_SIM", os.path.join(os.path.dirname(__file__), "../../build/korvex-sim"))
DEFAULT_TIMEOUT = 20.0
WARP_TIMEOUT = 90.0


def free_port():
    """A loopback TCP port that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


CARD_BYTES = 256 * 1024 * 1024


def mtools(command, image, offset, *args):
    """Runs an mtools command on the FAT volume at byte `offset` of a card image; its output."""
    done = subprocess.run([command, "-i", f"{image}@@{offset}", *args], capture_output=True,
                          env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
    assert done.returncode == 0, f"{command} {args}: {done.stderr.decode()}"
    return done.stdout


def make_card(data_dir, files=None):
    """The board's card image in data_dir, FAT32 made by mkfs.fat, holding files ({card path: bytes,
    text, or None for an empty folder}); folders are made as needed. Returns the image's path."""
    image = os.path.join(data_dir, "sd.img")
    with open(image, "wb") as card:
        card.truncate(CARD_BYTES)
    subprocess.run(["mkfs.fat", "-F", "32", image], check=True, capture_output=True)
    made = set()
    for path, content in (files or {}).items():
        parts = path.strip("/").split("/")
        for depth in range(1, len(parts) + (content is None)):
            folder = "/".join(parts[:depth])
            if folder not in made:
                mtools("mmd", image, 0, "::/" + folder)
                made.add(folder)
        if content is None:
            continue
        host = os.path.join(data_dir, "upload")
        with open(host, "wb") as out:
            out.write(content if isinstance(content, bytes) else content.encode())
        mtools("mcopy", image, 0, host, "::/" + path.strip("/"))
        os.remove(host)
    return image


class Sim:
    """One simulator in a temporary data folder. The console is read from the process's output."""

    def __init__(self, data_dir=None, hold=None, args=(), web=False):
        self.own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="korvex-e2e-")
        self._console = bytearray()
        self._console_cond = threading.Condition()
        self._sock = None
        self._sock_file = None
        # web: the web view instead of no front-end, on a free port (self.web_port).
        self.web_port = free_port() if web else None
        front_end = ["--web", str(self.web_port)] if web else ["--headless"]
        command = [SIM, *front_end, "--data", self.data_dir, *args]
        if hold:
            command += ["--hold", ",".join(hold)]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read_console, daemon=True)
        self._reader.start()

    def _read_console(self):
        while True:
            chunk = self.proc.stdout.read1(4096)
            if not chunk:
                break
            with self._console_cond:
                self._console += chunk
                self._console_cond.notify_all()
        with self._console_cond:
            self._console_cond.notify_all()

    @property
    def console(self):
        with self._console_cond:
            return self._console.decode("utf-8", "replace")

    def mark(self):
        """A position in the console; wait_console(..., since=mark) looks only at what came after."""
        with self._console_cond:
            return len(self._console)

    def wait_console(self, pattern, timeout=DEFAULT_TIMEOUT, since=0):
        """Waits until `pattern` (a regex) appears in the console; returns the match."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._console_cond:
            while True:
                text = self._console[since:].decode("utf-8", "replace")
                found = regex.search(text)
                if found:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
                    raise AssertionError(f"console never showed {pattern!r}; console:\n{text[-3000:]}")
                self._console_cond.wait(remaining)

    def _connect(self, timeout=DEFAULT_TIMEOUT):
        path = os.path.join(self.data_dir, "control.sock")
        deadline = time.monotonic() + timeout
        while True:
            try:
                sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                sock.connect(path)
                sock.settimeout(timeout)
                self._sock = sock
                self._sock_file = sock.makefile("r", encoding="utf-8", newline="\n")
                return
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise
                time.sleep(0.02)

    def _disconnect(self):
        if self._sock:
            self._sock_file.close()
            self._sock.close()
            self._sock = None

    def control(self, line, multiline=False):
        """Sends one control command; returns the reply line (or all lines up to "end"). A connection
        that a reset of the device ended is opened again."""
        if not self._sock:
            self._connect()
        # A warp answers once every timer falling due on the way has run, one after another; on a
        # busy host a long warp takes a while.
        timeout = WARP_TIMEOUT if line.startswith("warp ") else DEFAULT_TIMEOUT
        self._sock.settimeout(timeout)
        try:
            self._sock.sendall((line + "\n").encode())
            reply = self._sock_file.readline()
        except (BrokenPipeError, ConnectionResetError):
            reply = ""
        if not reply:
            self._disconnect()
            self._connect()
            self._sock.settimeout(timeout)
            self._sock.sendall((line + "\n").encode())
            reply = self._sock_file.readline()
        reply = reply.rstrip("\n")
        if not multiline or not reply.startswith("ok"):
            return reply
        lines = [reply]
        while True:
            row = self._sock_file.readline().rstrip("\n")
            if row == "end":
                return lines
            lines.append(row)

    def screen(self):
        """The 64 rows of the display as '#' and '.' characters."""
        return self.control("screen text", multiline=True)[1:]

    def wait_screen(self, predicate, timeout=DEFAULT_TIMEOUT):
        """Waits until predicate(rows) holds for what the display shows; returns the rows. The display
        has no event stream, so this looks at it every 20 ms within the time limit."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.screen()
            if predicate(rows):
                return rows
            if time.monotonic() > deadline:
                raise AssertionError("display never matched; it shows:\n" + "\n".join(rows))
            time.sleep(0.02)

    def reset(self):
        """Hardware reset: the process re-executes itself with its state kept."""
        mark = self.mark()
        assert self.control("reset") == "ok"
        self._disconnect()
        return mark

    def quit(self, timeout=DEFAULT_TIMEOUT):
        self.control("quit")
        self._disconnect()
        return self.proc.wait(timeout)

    def close(self):
        self._disconnect()
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(5)
        self.proc.stdout.close()
        if self.own_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def usb_trace(self):
        """The board's USB bus log since start. The control command hands each line out once, so the
        lines are kept here for every caller."""
        if not hasattr(self, "_usb_trace"):
            self._usb_trace = []
        self._usb_trace += self.control("usb trace", multiline=True)[1:]
        return self._usb_trace

    def wait_usb_trace(self, line, start=0, timeout=DEFAULT_TIMEOUT):
        """Waits until `line` is in the USB bus log at or after index `start`; returns its index. The
        log has no event stream, so this looks at it every 10 ms within the time limit."""
        deadline = time.monotonic() + timeout
        while True:
            lines = self.usb_trace()
            if line in lines[start:]:
                return lines.index(line, start)
            if time.monotonic() > deadline:
                raise AssertionError(f"USB trace never showed {line!r}; it ends with:\n" + "\n".join(lines[-40:]))
            time.sleep(0.01)


class Terminal:
    """A terminal program on a USB serial channel of the board: DIR/usbN opened raw (8 bits, no echo,
    no line editing, no output processing), bytes typed, output awaited by pattern."""

    PROMPT = b"\r\n>: "

    def __init__(self, sim, channel=0, timeout=DEFAULT_TIMEOUT):
        self.sim = sim
        self.channel = channel
        self.path = os.path.join(sim.data_dir, f"usb{channel}")
        self._pending = bytearray()
        self.fd = self._open(timeout)

    def _open(self, timeout):
        # The link appears once the board's host has enumerated the device; nothing signals that.
        deadline = time.monotonic() + timeout
        while True:
            try:
                fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
                break
            except OSError:
                if time.monotonic() > deadline or self.sim.proc.poll() is not None:
                    raise AssertionError(f"{self.path} never opened")
                time.sleep(0.02)
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(fd)
        cflag = (cflag & ~(termios.CSIZE | termios.PARENB | termios.CSTOPB)) | termios.CS8 | termios.CREAD | termios.CLOCAL
        cc[termios.VMIN] = 1
        cc[termios.VTIME] = 0
        termios.tcsetattr(fd, termios.TCSANOW, [0, 0, cflag, 0, ispeed, ospeed, cc])
        return fd

    def write(self, data, timeout=DEFAULT_TIMEOUT):
        """Types `data` (str or bytes) as fast as the line takes it, reading what the board prints
        meanwhile, so that neither side stalls on a full line."""
        data = memoryview(data.encode() if isinstance(data, str) else bytes(data))
        deadline = time.monotonic() + timeout
        while data:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise AssertionError(f"{self.path} stopped taking input; {len(data)} bytes left")
            readable, writable, _ = select.select([self.fd], [self.fd], [], remaining)
            if readable:
                self._read_some()
            if writable:
                try:
                    data = data[os.write(self.fd, data):]
                except BlockingIOError:
                    pass

    def _read_some(self):
        """Moves what can be read now into the pending output; False on hang-up."""
        try:
            chunk = os.read(self.fd, 65536)
        except BlockingIOError:
            return True
        except OSError:
            return False
        self._pending += chunk
        return bool(chunk)

    def _fill(self, deadline):
        """Reads what has arrived into the pending output; False at the time limit, None on hang-up."""
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        readable, _, _ = select.select([self.fd], [], [], remaining)
        if not readable:
            return False
        return True if self._read_some() else None

    def expect(self, pattern, timeout=DEFAULT_TIMEOUT):
        """Waits until the output holds `pattern` (bytes or str as they stand, or a compiled bytes
        regex) and returns everything up to its end, taking that out of the output."""
        if isinstance(pattern, str):
            pattern = pattern.encode()
        regex = pattern if isinstance(pattern, re.Pattern) else re.compile(re.escape(pattern))
        deadline = time.monotonic() + timeout
        while True:
            found = regex.search(self._pending)
            if found:
                taken = bytes(self._pending[:found.end()])
                del self._pending[:found.end()]
                return taken
            filled = self._fill(deadline)
            if not filled:
                state = "hung up" if filled is None else "timed out"
                raise AssertionError(f"{self.path} {state} before {pattern!r}; it showed:\n{bytes(self._pending[-3000:])!r}")

    def greeting(self, timeout=DEFAULT_TIMEOUT):
        """What the shell prints when the terminal opens, up to and including its first prompt."""
        return self.expect(self.PROMPT, timeout)

    def run(self, line, timeout=DEFAULT_TIMEOUT):
        """Types a command line and Enter; returns what the command printed between the echoed line
        and the next prompt."""
        echoed = line.encode() if isinstance(line, str) else line
        self.write(echoed + b"\r")
        output = self.expect(self.PROMPT, timeout)
        head = echoed + b"\r\n"
        if not output.startswith(head):
            raise AssertionError(f"{line!r} was not echoed; got {output[:200]!r}")
        return output[len(head):-len(self.PROMPT)]

    def wait_hang_up(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the board closes the line (cable pulled, device gone); returns what came first."""
        deadline = time.monotonic() + timeout
        while True:
            filled = self._fill(deadline)
            if filled is None:
                return bytes(self._pending)
            if filled is False:
                raise AssertionError(f"{self.path} never hung up")

    def close(self, wait_dtr_off=True):
        """Closes the terminal. By default waits until the board's host has seen it go (DTR off), so a
        terminal opened next is a new session: the host samples the line, and a close and a reopen
        between two samples go unseen."""
        start = len(self.sim.usb_trace()) if wait_dtr_off else 0
        os.close(self.fd)
        self.fd = None
        if wait_dtr_off:
            self.sim.wait_usb_trace(f"dtr {self.channel} off", start)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.fd is not None:
            self.close(wait_dtr_off=False)
