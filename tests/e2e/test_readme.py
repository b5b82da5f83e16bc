"""The README's commands, run as a newcomer would run them: every `sh` block in order in one shell,
from a fresh home folder, in a folder that holds the tree's `build` and `tools`. Commands that want
a person at a terminal (picocom, korvex-sim --tui) run under a pseudo-terminal driven by this file.
The first block's two scripts are checked, not run: one builds the tree and one runs this suite."""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from korvex_sim import SIM
from picture_files import read_gif, read_png

TREE = os.path.abspath(os.path.join(os.path.dirname(__file__), "../.."))
README = os.path.join(TREE, "README.md")
SCRIPT_TIMEOUT = 100
# What each command for a terminal is typed and shown: (line prefix, [(expected output, keys typed)]).
TERMINAL_PROGRAMS = [
    ("picocom", [(b"", b"\r"), (b">: ", b"help\r"), (b"storage", b"\x01\x18")]),
    ("build/korvex-sim --tui", [(b"Ctrl+C = quit", b"\x03")]),
]


def sh_blocks(text):
    return re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M)


def drive(line, steps, timeout=30.0):
    """Runs `line` with a pseudo-terminal as its terminal, waiting for each expected output and then
    typing its keys; returns the program's exit status."""
    master, slave = pty.openpty()
    # A terminal of a person's size (the terminal view needs 128 columns).
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 160, 0, 0))
    program = subprocess.Popen(["bash", "-c", line], stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
    os.close(slave)
    shown, deadline = b"", time.monotonic() + timeout
    try:
        for expected, keys in steps:
            while expected not in shown:
                assert time.monotonic() < deadline, f"{line}: never showed {expected!r}; it showed {shown[-2000:]!r}"
                if select.select([master], [], [], 0.1)[0]:
                    try:
                        shown += os.read(master, 65536)
                    except OSError:
                        break
            os.write(master, keys)
        while program.poll() is None and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                try:
                    os.read(master, 65536)
                except OSError:
                    pass
        return program.wait(max(0.1, deadline - time.monotonic()))
    finally:
        if program.poll() is None:
            os.killpg(program.pid, signal.SIGKILL)
        os.close(master)


def terminal_steps(line):
    for prefix, steps in TERMINAL_PROGRAMS:
        if line.startswith(prefix):
            return steps
    return None


class ReadmeTest(unittest.TestCase):
    def setUp(self):
        with open(README, encoding="utf-8") as readme:
            self.blocks = sh_blocks(readme.read())
        self.work = tempfile.mkdtemp(prefix="korvex-e2e-readme-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.home = os.path.join(self.work, "home")
        self.here = os.path.join(self.work, "here")
        os.makedirs(self.home)
        os.makedirs(self.here)
        os.symlink(os.path.dirname(os.path.abspath(SIM)), os.path.join(self.here, "build"))
        os.symlink(os.path.join(TREE, "tools"), os.path.join(self.here, "tools"))

    def test_the_first_commands_are_the_scripts_that_exist(self):
        first = [line.split("#")[0].strip() for line in self.blocks[0].splitlines()]
        self.assertEqual(first, ["./scripts/run.sh", "./scripts/test.sh"])
        for script in first:
            path = os.path.join(TREE, script)
            self.assertTrue(os.access(path, os.X_OK), script)
            self.assertEqual(subprocess.run(["bash", "-n", path]).returncode, 0, script)

    def test_the_tour_runs_as_written(self):
        lines = []
        for block in self.blocks[1:]:
            for line in block.splitlines():
                command = line.split("  #")[0].strip()
                if not command:
                    continue
                if terminal_steps(command) is not None:
                    command = f"{sys.executable} {os.path.abspath(__file__)} {self._quoted(command)}"
                lines.append(command)
        script = "set -euo pipefail\n" + "\n".join(lines) + "\n"
        environment = {**os.environ, "HOME": self.home}
        environment.pop("MTOOLS_SKIP_CHECK", None)
        done = subprocess.run(["bash", "-c", script], cwd=self.here, env=environment, capture_output=True,
                              timeout=SCRIPT_TIMEOUT, start_new_session=True)
        out, err = done.stdout.decode("utf-8", "replace"), done.stderr.decode("utf-8", "replace")
        self.assertEqual(done.returncode, 0, f"the tour stopped:\n{err[-3000:]}\n{out[-3000:]}")

        # The readiness line with the web view's address, the answers, and the files the tour made.
        self.assertRegex(err, r"korvex-sim: ready: web view http://127\.0\.0\.1:\d+/, control socket ")
        self.assertIn("idle [TIMEOUT_MS]", out)
        self.assertIn("hello from the host", out)
        self.assertEqual(read_png(os.path.join(self.here, "menu.png"))[:2], (512, 256))
        self.assertEqual(read_png(os.path.join(self.here, "shot.png"))[:2], (256, 128))
        self.assertGreaterEqual(len(read_gif(os.path.join(self.here, "home.gif"))["frames"]), 2)
        self.assertGreaterEqual(len(read_gif(os.path.join(self.here, "stream.gif"))["frames"]), 1)
        self.assertRegex(out, r"f +\d+ /ext/hello\.txt")
        data = os.path.join(self.home, ".local/share/korvex-sim")
        self.assertEqual([name for name in ("control.sock", "usb0") if os.path.lexists(os.path.join(data, name))], [])

    @staticmethod
    def _quoted(command):
        return "'" + command.replace("'", "'\\''") + "'"


if __name__ == "__main__":
    if len(sys.argv) == 2 and terminal_steps(sys.argv[1]) is not None:
        sys.exit(drive(sys.argv[1], terminal_steps(sys.argv[1])))
    unittest.main()
