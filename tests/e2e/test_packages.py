"""External packages built by the SDK, put on the card with mtools or over RPC: listed in the Apps
browser by their manifest name and icon, started with the keys, drawing and taking keys, leaving with
Back and giving back their memory; refused packages show the loader's dialogs; a package's own
plug-ins and a command-line plug-in."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import korvex_sim
from korvex_sim import Sim, Terminal, make_card

BUILD = os.path.dirname(os.path.abspath(korvex_sim.SIM))
EXAMPLES = os.path.join(BUILD, "examples")
TEST_PACKAGES = os.path.join(BUILD, "tests/lib/korvex_application/packages")
ICONS = os.path.join(os.path.dirname(__file__), "../../assets/icons/Loader")
TOOL = os.environ.get("KORVEX_RPC", os.path.join(BUILD, "korvex-rpc"))
TOOL_TIMEOUT = 60

CARD_MOUNTED = r"\[Storage\] (\x1b\[0m)?SD card mount"
SETTINGS_LOADED = r"Loading \"/int/\.desktop\.settings\""
STOPPED = r"\[Loader\] \x1b\[0mApplication stopped\. Free heap: (\d+)\r?\n"
QUEUE_EMPTY = r"\[Loader\] \x1b\[0mLaunch queue empty"

# The hello example's icon (examples/hello/icon.png), as the browser draws it at x 2..11.
HELLO_ICON = ["..######..", ".#......#.", "#..#..#..#", "#........#", "#........#",
              "#.#....#.#", "#..####..#", ".#......#.", "..######..", ".........."]


def package(folder, name):
    with open(os.path.join(folder, name), "rb") as source:
        return source.read()


def manifest_offset(data):
    """File offset of the ".kapmeta" section, read from the ELF64 section table."""
    shoff, = struct.unpack_from("<Q", data, 40)
    shnum, shstrndx = struct.unpack_from("<HH", data, 60)

    def header(index):
        return struct.unpack_from("<IIQQQQ", data, shoff + 64 * index)

    strings = header(shstrndx)[4]
    for index in range(1, shnum):
        name, _, _, _, offset, _ = header(index)
        if data[strings + name:].split(b"\0", 1)[0] == b".kapmeta":
            return offset
    raise AssertionError("no manifest")


def with_manifest(data, major=88, target=18):
    patched = bytearray(data)
    at = manifest_offset(data)
    struct.pack_into("<HH", patched, at + 10, major, target)
    return bytes(patched)


def read_pbm(path):
    with open(path) as source:
        tokens = [t for line in source for t in line.split("#", 1)[0].split()]
    width, height = int(tokens[1]), int(tokens[2])
    bits = "".join(tokens[3:])
    return ["".join("#" if bits[y * width + x] == "1" else "." for x in range(width)) for y in range(height)]


def browser_row_y(row):
    return 4 + 12 * row


def icon_at(rows, x, y, icon):
    return all(rows[y + i][x:x + len(line)] == line for i, line in enumerate(icon))


def longest_run(row):
    best = current = 0
    for pixel in row:
        current = current + 1 if pixel == "#" else 0
        best = max(best, current)
    return best


class PackageSession(unittest.TestCase):
    def boot(self, files):
        self.data_dir = tempfile.mkdtemp(prefix="korvex-e2e-kap-")
        self.addCleanup(shutil.rmtree, self.data_dir, ignore_errors=True)
        make_card(self.data_dir, files)
        self.sim = Sim(data_dir=self.data_dir)
        self.addCleanup(self.sim.close)
        mounted = self.sim.wait_console(CARD_MOUNTED)
        self.sim.wait_console(SETTINGS_LOADED, since=mounted.end())

    def key(self, key):
        self.assertEqual(self.sim.control(f"key press {key}"), "ok")

    def press_until(self, key, predicate, attempts=10):
        """A key pressed while the home screen is still busy may be dropped, so it is pressed again
        until the screen shows what it should."""
        for _ in range(attempts):
            self.key(key)
            try:
                return self.sim.wait_screen(predicate, timeout=3)
            except AssertionError:
                continue
        self.fail(f"pressing {key} never led to the expected screen:\n" + "\n".join(self.sim.screen()))

    def open_apps(self):
        """The main menu (OK), then "Apps", its last entry (Up from the first wraps to it)."""
        menu = self.press_until("ok", lambda rows: longest_run(rows[21]) >= 110)
        self.key("up")
        self.sim.wait_screen(lambda rows: rows != menu)
        # The browser: ".." selected, a row-wide box from y 3.
        self.press_until("ok", lambda rows: longest_run(rows[3]) >= 120 and longest_run(rows[21]) < 110)

    def rpc(self, *args):
        done = subprocess.run([TOOL, os.path.join(self.data_dir, "usb0"), *args], capture_output=True,
                              timeout=TOOL_TIMEOUT)
        self.assertEqual(done.returncode, 0, f"korvex-rpc {' '.join(args)}: {done.stderr.decode()}")
        return done


class ExamplePackageTest(PackageSession):
    def test_listed_by_name_and_icon_draws_takes_keys_and_gives_its_memory_back(self):
        self.boot({"apps/hello.kap": package(EXAMPLES, "hello.kap")})
        self.open_apps()
        # Row 1, below "..": the package's own icon.
        y = browser_row_y(1)
        self.sim.wait_screen(lambda rows: icon_at(rows, 2, y, HELLO_ICON))
        self.sim.control(f"screen png {os.path.join(self.data_dir, 'browser.png')}")
        self.press_until("down", lambda rows: longest_run(rows[y - 1]) >= 120, attempts=1)

        heap_lines = []
        for _ in range(3):
            mark = self.sim.mark()
            self.key("ok")
            self.sim.wait_console(r"\[Hello\] \x1b\[0mstarted", since=mark)
            # The level bar's frame from x 2 to 125 at y 44, empty inside.
            self.sim.wait_screen(lambda rows: rows[44][2:126] == "#" * 124 and rows[50][4:16] == "." * 12)
            for level in (1, 2, 3):
                self.key("up")
                self.sim.wait_console(rf"\[Hello\] \x1b\[0mlevel {level}\r", since=mark)
            self.key("down")
            self.sim.wait_console(r"\[Hello\] \x1b\[0mlevel 2\r", since=mark)
            self.sim.wait_screen(lambda rows: rows[50][4:28] == "#" * 24 and rows[50][28] == ".")
            self.sim.control(f"screen png {os.path.join(self.data_dir, 'hello.png')}")
            self.key("back")
            stopped = self.sim.wait_console(STOPPED, since=mark)
            heap_lines.append(int(stopped.group(1)))
            self.sim.wait_console(QUEUE_EMPTY, since=mark)
            self.sim.wait_screen(lambda rows: longest_run(rows[y - 1]) >= 120)
        # The first run leaves what the firmware keeps once it has been used (its first dialog-free
        # start, first key repeat); every run after it gives back everything.
        self.assertEqual(heap_lines[1], heap_lines[2], f"free heap after each run: {heap_lines}")


    def test_cpp_menu_example_walks_its_views(self):
        self.boot({"apps/menu.kap": package(EXAMPLES, "menu.kap")})
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            self.assertNotIn("failed", terminal.run("loader open /ext/apps/menu.kap").decode())
        menu = self.sim.wait_screen(lambda rows: "#" in "".join(rows[0:12]))
        mark = self.sim.mark()
        self.key("down")
        self.sim.wait_screen(lambda rows: rows != menu)
        self.key("ok")
        self.sim.wait_console(r"\[Menu\] \x1b\[0mpicked Banana", since=mark)
        self.sim.wait_screen(lambda rows: rows != menu)
        self.key("back")
        # The submenu again: its header as before (the scroll bar aside), the second row selected.
        self.sim.wait_screen(lambda rows: [r[:120] for r in rows[0:12]] == [r[:120] for r in menu[0:12]] and rows != menu)
        self.key("back")
        self.sim.wait_console(STOPPED, since=mark)


class RefusedPackageTest(PackageSession):
    def test_each_refusal_shows_its_dialog(self):
        hello = package(EXAMPLES, "hello.kap")
        cases = [
            ("old.kap", with_manifest(hello, major=87), "err_06",
             "Preload failed, /ext/apps/old.kap: Update Application to use with this Firmware (ApiTooOld)"),
            ("new.kap", with_manifest(hello, major=89), "err_07",
             "Preload failed, /ext/apps/new.kap: Update Firmware to use with this Application (ApiTooNew)"),
            ("target.kap", with_manifest(hello, target=7), "err_05",
             "Preload failed, /ext/apps/target.kap: Hardware target mismatch"),
            ("import.kap", package(TEST_PACKAGES, "test_import.kap"), "err_04",
             "Load failed, /ext/apps/import.kap: Update Firmware to use with this Application (MissingImports)"),
        ]
        self.boot({f"apps/{name}": data for name, data, _, _ in cases})
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            for name, _, _, text in cases:
                self.assertIn(text, terminal.run(f"loader open /ext/apps/{name}").decode())
        self.open_apps()
        for row, (name, _, code, text) in enumerate(cases, 1):
            icon = read_pbm(os.path.join(ICONS, f"{code}.pbm"))
            self.press_until("down", lambda rows: longest_run(rows[browser_row_y(row) - 1]) >= 120, attempts=1)
            mark = self.sim.mark()
            self.key("ok")
            self.sim.wait_console(re.escape(f"Status [3]: {text}"), since=mark)
            self.sim.wait_screen(lambda rows: icon_at(rows, 103, 39, icon))
            self.sim.control(f"screen png {os.path.join(self.data_dir, code + '.png')}")
            self.key("back")
            self.sim.wait_screen(lambda rows: longest_run(rows[browser_row_y(row) - 1]) >= 120)


class ShortcutTest(PackageSession):
    def test_a_shortcut_without_its_package_asks_for_an_update(self):
        self.boot({})
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            self.assertIn('Application "GPIO" not found', terminal.run("loader open GPIO").decode())
        # The main menu's first entry is the GPIO shortcut; the card is in, its package is not.
        self.press_until("ok", lambda rows: longest_run(rows[21]) >= 110)
        picture = read_pbm(os.path.join(ICONS, "WarningTambyFlip_45x42.pbm"))
        mark = self.sim.mark()
        self.press_until("ok", lambda rows: icon_at(rows, 83, 22, picture), attempts=3)
        self.sim.wait_console(re.escape('Status [2]: Application "GPIO" not found'), since=mark)
        self.key("back")
        self.sim.wait_screen(lambda rows: longest_run(rows[21]) >= 110)


class PluginTest(PackageSession):
    def test_a_package_loads_its_own_plugin_and_refuses_strangers(self):
        cases = [
            ("plugin_square.kal", r"\[PluginHost\] \x1b\[0msquare\(7\) = 49", r"1 plug-ins"),
            ("plugin_square_other_app.kal", r"\[PluginManager\] \x1b\[0mApplication id mismatch "
             r"/ext/apps_data/plugin_host/square\.kal", r"0 plug-ins"),
            ("plugin_square_api2.kal", r"\[PluginManager\] \x1b\[0mAPI version mismatch "
             r"/ext/apps_data/plugin_host/square\.kal", r"0 plug-ins"),
        ]
        self.boot({"apps/plugin_host.kap": package(EXAMPLES, "plugin_host.kap"), "apps_data/plugin_host": None})
        with Terminal(self.sim) as terminal:
            terminal.greeting()
        for plugin, logged, count in cases:
            self.rpc("write", os.path.join(EXAMPLES, plugin), "/ext/apps_data/plugin_host/square.kal")
            mark = self.sim.mark()
            self.rpc("app", "start", "/ext/apps/plugin_host.kap")
            self.sim.wait_console(logged, since=mark)
            self.sim.wait_console(r"\[PluginHost\] \x1b\[0m" + count, since=mark)
            self.key("back")
            self.sim.wait_console(STOPPED, since=mark)

    def test_a_command_plugin_appears_in_help_and_runs_with_its_arguments(self):
        self.boot({"apps_data/cli/plugins/cli_hello.kal": package(EXAMPLES, "cli_hello.kal")})
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            self.assertRegex(terminal.run("help").decode(), r"\bhello\b")
            self.assertIn("Hello from a plug-in! args: [one two  three]", terminal.run("hello one two  three").decode())
            self.assertIn("could not find command", terminal.run("bye").decode())
            # The command goes with the card and comes back with it.
            mark = self.sim.mark()
            self.assertEqual(self.sim.control("card remove"), "ok")
            self.sim.wait_console(r"\[Storage\] (\x1b\[0m)?SD card unmount", since=mark)
            self.assertNotRegex(terminal.run("help").decode(), r"\bhello\b")
            mark = self.sim.mark()
            self.assertEqual(self.sim.control("card insert"), "ok")
            self.sim.wait_console(CARD_MOUNTED, since=mark)
            self.assertIn("Hello from a plug-in! args: []", terminal.run("hello").decode())


class RpcInstallTest(PackageSession):
    def test_installed_and_started_over_rpc(self):
        self.boot({})
        with Terminal(self.sim) as terminal:
            terminal.greeting()
        self.rpc("app", "install", os.path.join(EXAMPLES, "assets_viewer.kap"))
        mark = self.sim.mark()
        self.rpc("app", "start", "/ext/apps/assets_viewer.kap")
        self.sim.wait_console(r"\[AssetsViewer\] \x1b\[0mUnpacked from the package", since=mark)
        self.sim.wait_screen(lambda rows: "#" in "".join(rows[20:60]))
        self.sim.control(f"screen png {os.path.join(self.data_dir, 'assets.png')}")
        self.key("back")
        self.sim.wait_console(STOPPED, since=mark)


if __name__ == "__main__":
    unittest.main()
