"""Drives korvex-sim from outside for end-to-end tests: the process, its console and its control socket."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

SIM = os.environ.get("KORVEX_SIM", os.path.join(os.path.dirname(__file__), "../../build/korvex-sim"))
DEFAULT_TIMEOUT = 20.0


class Sim:
    """One simulator in a temporary data folder. The console is read from the process's output."""

    def __init__(self, data_dir=None, hold=None, args=()):
        self.own_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="korvex-e2e-")
        self._console = bytearray()
        self._console_cond = threading.Condition()
        self._sock = None
        self._sock_file = None
        command = [SIM, "--headless", "--data", self.data_dir, *args]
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
        try:
            self._sock.sendall((line + "\n").encode())
            reply = self._sock_file.readline()
        except (BrokenPipeError, ConnectionResetError):
            reply = ""
        if not reply:
            self._disconnect()
            self._connect()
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
