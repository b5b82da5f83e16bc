#!/usr/bin/env python3
"""Drives a Korvex board simulator (korvex-sim) from Python, the way the end-to-end tests do.

Three pieces, usable alone or together:

- ``Control``: a client of the control socket (DIR/control.sock) of a simulator that runs already:
  ``Control(data_dir).command("key press ok")``, ``idle()``, ``screen()``, ``press(key)``.
- ``Simulator``: starts ``korvex-sim`` in a data folder (a fresh temporary one by default), keeps
  what it prints (the firmware's debug console) and talks to its control socket.
- ``Terminal``: a terminal on one of the board's serial PTYs (DIR/usb0, the command line).

Example::

    from korvex_board import Simulator, Terminal
    with Simulator() as board:              # headless, in a temporary folder
        board.press("ok")                   # press, release, wait until the firmware is idle
        print("\\n".join(board.screen()))   # the display as '#' and '.'
        with Terminal(board) as cli:
            print(cli.run("info device"))

Every wait has a time limit and raises ``AssertionError`` with what was seen when it runs out.
The simulator's path comes from ``$KORVEX_SIM`` or ``build/korvex-sim`` of this tree.

As a program it sends one control command to a running simulator and prints the answer, waiting
for the control socket to appear first (so it can follow ``korvex-sim &`` in a script)::

    tools/python/korvex_board.py [--data DIR] [--timeout S] COMMAND...   e.g. idle, help, key press ok

``ready`` is no control command but waits for what the simulator's readiness line says: the
control socket, the command line (DIR/usb0) and an idle firmware.

Exit status: 0 for an ``ok`` answer, 1 for ``err`` (the reason on standard error), 2 for a wrong
command line.
"""

import argparse
import os
import re
import sys
import select
import shutil
import socket
import subprocess
import tempfile
import termios
import threading
import time

SIM = os.environ.get("KORVEX_SIM", os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../build/korvex-sim"))
DEFAULT_TIMEOUT = 20.0
# A warp answers once every timer falling due on the way has run; on a busy host that takes a while.
WARP_TIMEOUT = 90.0
KEYS = ("up", "down", "left", "right", "ok", "back")
# Commands whose answer is several lines ending with "end" (the others answer one line).
MULTILINE_COMMANDS = ("help", "screen text", "trace ", "usb trace")


def is_multiline(line):
    """Whether the control command `line` answers with several lines."""
    words = " ".join(line.split())
    return any(words == command.strip() or words.startswith(command) for command in MULTILINE_COMMANDS)


class ControlError(Exception):
    """A control command answered ``err REASON``."""


class Control:
    """The control socket of a running simulator: one command line, one reply line (``ok ...`` or
    ``err REASON``); multi-line replies end with a line ``end``."""

    def __init__(self, data_dir, timeout=DEFAULT_TIMEOUT, alive=None):
        """`data_dir`: the simulator's data folder. `alive`: a callable that says whether the
        simulator still runs (connecting is retried until `timeout` while it does)."""
        self.data_dir = data_dir
        self.path = os.path.join(data_dir, "control.sock")
        self.timeout = timeout
        self._alive = alive or (lambda: True)
        self._sock = None
        self._file = None

    def _connect(self):
        deadline = time.monotonic() + self.timeout
        while True:
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                sock.connect(self.path)
                self._sock = sock
                self._file = sock.makefile("r", encoding="utf-8", newline="\n")
                return
            except (FileNotFoundError, ConnectionRefusedError):
                sock.close()
                if time.monotonic() > deadline or not self._alive():
                    raise
                time.sleep(0.02)

    def disconnect(self):
        if self._sock:
            self._file.close()
            self._sock.close()
            self._sock = None

    def _exchange(self, line, timeout):
        if not self._sock:
            self._connect()
        self._sock.settimeout(timeout)
        try:
            self._sock.sendall((line + "\n").encode())
            return self._file.readline()
        except (BrokenPipeError, ConnectionResetError):
            return ""

    def command(self, line, multiline=None, timeout=None):
        """Sends one command; returns the reply line, or for a multi-line command all lines up to
        ``end`` (the first being the ``ok`` line). `multiline` None: as the command answers (see
        MULTILINE_COMMANDS), so that no answer's lines are left for the next command. A connection
        that a reset of the board ended is opened again and the command sent once more."""
        if multiline is None:
            multiline = is_multiline(line)
        if timeout is None:
            timeout = WARP_TIMEOUT if line.startswith("warp ") else self.timeout
        reply = self._exchange(line, timeout)
        if not reply:
            self.disconnect()
            # A simulator that reset answers on a new connection; one that ended (powered off,
            # quit) has nothing left to answer.
            try:
                reply = self._exchange(line, timeout)
            except (FileNotFoundError, ConnectionRefusedError):
                if self._alive():
                    raise
                return ""
        reply = reply.rstrip("\n")
        if not multiline or not reply.startswith("ok"):
            return reply
        lines = [reply]
        while True:
            row = self._file.readline().rstrip("\n")
            if row == "end":
                return lines
            lines.append(row)

    def ok(self, line, multiline=None, timeout=None):
        """As `command`, but an ``err`` reply raises ControlError; returns the text after ``ok``
        (or, with `multiline`, the lines after the ``ok`` line)."""
        reply = self.command(line, multiline, timeout)
        first = reply[0] if isinstance(reply, list) else reply
        if not first.startswith("ok"):
            raise ControlError(f"{line}: {first}")
        return reply[1:] if isinstance(reply, list) else first[3:]

    def idle(self, timeout_ms=5000):
        """Waits until the firmware has taken every input and has nothing left to run (its GUI has
        redrawn); raises ControlError when it is still busy after `timeout_ms`."""
        self.ok(f"idle {int(timeout_ms)}", timeout=timeout_ms / 1000 + self.timeout)

    def ready(self, timeout=DEFAULT_TIMEOUT):
        """Waits until the board is ready to use, as its readiness line says: the command line's link
        (DIR/usb0) is there and the firmware is idle."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(os.path.join(self.data_dir, "usb0")):
            if time.monotonic() > deadline or not self._alive():
                raise AssertionError(f"{self.data_dir}/usb0 never appeared")
            time.sleep(0.02)
        self.idle(max(1, deadline - time.monotonic()) * 1000)

    def press(self, key, ms=None, idle=True):
        """Presses and releases a key (held `ms` ms, default 80), then by default waits for idle."""
        self.ok(f"key press {key}" + (f" {int(ms)}" if ms is not None else ""))
        if idle:
            self.idle()

    def screen(self):
        """The 64 rows of the display as '#' (set) and '.' (clear) characters."""
        return self.ok("screen text", multiline=True)

    def screen_png(self, path, scale=1):
        """Writes what the display shows to a PNG file (`path` made absolute), `scale` pixels per dot."""
        self.ok(f"screen png {os.path.abspath(path)} {int(scale)}")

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

    def close(self):
        self.disconnect()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


WEB_VIEW_LINE = re.compile(r"korvex-sim: web view at http://127\.0\.0\.1:(\d+)/")


class Simulator:
    """One korvex-sim process in a data folder (a temporary one, removed at close, when none is
    given). What it prints (the debug console and its own notes) is kept in `console`."""

    def __init__(self, data_dir=None, hold=None, args=(), web=False, sim=None):
        """`hold`: keys held from power-on. `web`: True starts the web view on a free port (see
        `web_port`) instead of running headless; "default" starts it as korvex-sim does without
        options (port 8740 or the next free one). `args`: more korvex-sim options."""
        self.own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="korvex-e2e-")
        self._console = bytearray()
        self._console_cond = threading.Condition()
        self._web = web
        front_end = [] if web == "default" else ["--web", "0"] if web else ["--headless"]
        command = [sim or SIM, *front_end, "--data", self.data_dir, *args]
        if hold:
            command += ["--hold", ",".join(hold)]
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        self._reader = threading.Thread(target=self._read_console, daemon=True)
        self._reader.start()
        self.control_socket = Control(self.data_dir, alive=lambda: self.proc.poll() is None)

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
    def web_port(self):
        """The web view's port, as the simulator reports it (None without a web view)."""
        if not self._web:
            return None
        return int(self.wait_console(WEB_VIEW_LINE.pattern).group(1))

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

    def control(self, line, multiline=None):
        """Sends one control command; returns the reply line (or, for a multi-line command, all lines
        up to "end")."""
        return self.control_socket.command(line, multiline)

    def idle(self, timeout_ms=5000):
        self.control_socket.idle(timeout_ms)

    def press(self, key, ms=None, idle=True):
        self.control_socket.press(key, ms, idle)

    def screen(self):
        """The 64 rows of the display as '#' and '.' characters."""
        return self.control_socket.screen()

    def wait_screen(self, predicate, timeout=DEFAULT_TIMEOUT):
        return self.control_socket.wait_screen(predicate, timeout)

    def reset(self):
        """Hardware reset: the process re-executes itself with its state kept. Returns a console
        mark from before the reset."""
        mark = self.mark()
        assert self.control("reset") == "ok"
        self.control_socket.disconnect()
        return mark

    def quit(self, timeout=DEFAULT_TIMEOUT):
        """Ends the simulator with `quit`; returns its exit status."""
        self.control("quit")
        self.control_socket.disconnect()
        return self.proc.wait(timeout)

    def close(self):
        self.control_socket.disconnect()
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
    """A terminal program on a serial PTY of the board: DIR/usbN (or any path) opened raw (8 bits,
    no echo, no line editing, no output processing), bytes typed, output awaited by pattern."""

    PROMPT = b"\r\n>: "

    def __init__(self, sim, channel=0, timeout=DEFAULT_TIMEOUT, path=None):
        """`sim`: a Simulator (or anything with `data_dir` and `proc`). `path` overrides DIR/usbN."""
        self.sim = sim
        self.channel = channel
        self.path = path or os.path.join(sim.data_dir, f"usb{channel}")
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


def main(argv=None):
    parser = argparse.ArgumentParser(prog="korvex_board.py",
                                     description="Sends one command to a running korvex-sim's control socket.")
    parser.add_argument("--data", default=os.path.expanduser("~/.local/share/korvex-sim"),
                        help="the simulator's data folder (default ~/.local/share/korvex-sim)")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT,
                        help="seconds to wait for the socket and for the answer (default %(default)s)")
    parser.add_argument("command", nargs="+", help="the control command, e.g. idle, help, key press ok")
    options = parser.parse_args(argv)
    line = " ".join(options.command)
    control = Control(options.data, timeout=options.timeout)
    try:
        if line == "ready":
            control.ready(options.timeout)
            return 0
        reply = control.command(line)
    except (OSError, socket.timeout, AssertionError, ControlError) as failure:
        print(f"korvex_board.py: {control.path}: {failure}", file=sys.stderr)
        return 1
    finally:
        control.close()
    lines = reply if isinstance(reply, list) else [reply]
    if not lines[0].startswith("ok"):
        print(f"korvex_board.py: {line}: {lines[0]}", file=sys.stderr)
        return 1
    for text in ([lines[0][3:]] if lines[0] != "ok" else []) + lines[1:]:
        print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
