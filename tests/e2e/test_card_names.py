"""Names as the file system resolves them, through the board: another spelling of the same entry (its
8.3 short name, letter case the lookup folds) is that entry, the longest names pass whole, and a
name cut short by a NUL is refused rather than taken for another file."""

import re
import subprocess
import tempfile
import unittest

from korvex_sim import Terminal, make_card, mtools
from test_rpc_protoc import protoc, read_varint, varint
from test_storage import CardSession, fsck

LONG_NAME = "n" * 251 + ".txt"
ANY_BYTES = re.compile(rb"[\s\S]+")


class NamesTest(CardSession):
    def boot_with(self, files):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-names-")
        make_card(data_dir, files)
        self.boot(data_dir)

    def assert_card_clean(self):
        self.assertEqual(self.sim.quit(), 0)
        checked = fsck(self.image, 0)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def shell(self, line):
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            return terminal.run(line)

    def test_renaming_a_file_to_its_own_short_name_keeps_it(self):
        self.boot_with({"/sp/longfilename.txt": "short names name the same file"})
        self.assertEqual(self.shell("storage rename /ext/sp/longfilename.txt /ext/sp/LONGFI~1.TXT"), b"")
        self.rpc("mv", "/ext/sp/longfilename.txt", "/ext/sp/longfi~1.txt")
        self.rpc("mv", "/ext/sp/LONGFI~1.TXT", "/ext/sp/LongFileName.TXT")
        self.assertEqual(self.rpc("read", "/ext/sp/longfilename.txt", "-"), "short names name the same file")
        self.assert_card_clean()
        self.assertEqual(mtools("mtype", self.image, 0, "::/sp/longfilename.txt"), b"short names name the same file")

    def test_a_folder_cannot_move_into_itself_under_another_spelling(self):
        self.boot_with({"/sp/longdirectoryname/keep.txt": "1", "/dä/keep.txt": "2"})
        self.assertEqual(self.shell("storage rename /ext/sp/longdirectoryname /ext/sp/LONGDI~1/sub"),
                         b"Storage error: invalid name/path\r\n")
        for old, new in (("/ext/sp/longdirectoryname", "/ext/sp/LONGDI~1/sub"),
                         ("/ext/sp/LONGDI~1", "/ext/sp/longdirectoryname/sub"),
                         ("/ext/dä", "/ext/dÄ/sub"),
                         ("/ext/dÄ", "/ext/DÄ")):
            with self.subTest(old=old, new=new):
                self.assertIn("ERROR_STORAGE_INVALID_NAME", self.rpc("mv", old, new, ok=False))
        self.assertEqual(self.rpc("ls", "/ext/sp/longdirectoryname").split(), ["f", "1", "keep.txt"])
        self.assertEqual(self.rpc("ls", "/ext/dä").split(), ["f", "1", "keep.txt"])
        self.assert_card_clean()

    def test_a_name_typed_at_the_command_line_keeps_its_letters(self):
        self.boot_with({"/dä/keep.txt": "2"})
        with Terminal(self.sim) as terminal:
            terminal.greeting()
            terminal.write("storage write_chunk /ext/ä.txt 3\r".encode())
            terminal.expect(b"Ready\r\n")
            terminal.write(b"abc")
            terminal.expect(Terminal.PROMPT)
            self.assertEqual(terminal.run("storage stat /ext/Ä.TXT".encode()), b"File, size: 3b\r\n")
            self.assertEqual(terminal.run("storage rename /ext/dä /ext/DÄ/sub".encode()),
                             b"Storage error: invalid name/path\r\n")
            # Latin-1, not UTF-8: refused whole instead of run on what is left of the name.
            terminal.write(b"storage remove /ext/d\xe4\r")
            self.assertEqual(terminal.expect(Terminal.PROMPT), b"storage remove /ext/d\a\r\n"
                             b"\x1b[31mnot run: the line held bytes that are not UTF-8 text\x1b[0m" + Terminal.PROMPT)
        self.assert_card_clean()
        self.assertEqual(mtools("mtype", self.image, 0, "::/ä.txt"), b"abc")
        self.assertEqual(mtools("mtype", self.image, 0, "::/dä/keep.txt"), b"2")

    def test_a_name_of_the_longest_length_is_listed_whole(self):
        self.boot_with({"/" + LONG_NAME: "long"})
        listed = [line.split(None, 2)[2] for line in self.rpc("ls", "/ext").splitlines()]
        self.assertIn(LONG_NAME, listed)
        self.assertEqual(self.rpc("stat", "/ext/" + LONG_NAME), "file 4\n")


class NulInPathTest(CardSession):
    """Raw requests (the host tool cannot put a NUL into a path), encoded with protoc."""

    def setUp(self):
        data_dir = tempfile.mkdtemp(prefix="korvex-e2e-nul-")
        make_card(data_dir, {"/a": "precious", "/d/keep.txt": "kept"})
        self.boot(data_dir)
        self.terminal = Terminal(self.sim)
        self.addCleanup(self.terminal.__exit__)
        self.terminal.greeting()
        self.terminal.write(b"start_rpc_session\r")
        self.terminal.expect(b"start_rpc_session\r\n")
        self.pending = b""

    def exchange(self, text):
        body = protoc("encode", text.encode())
        self.terminal.write(varint(len(body)) + body)
        while True:
            try:
                length, at = read_varint(self.pending, 0)
                if len(self.pending) >= at + length:
                    reply = protoc("decode", self.pending[at:at + length]).decode()
                    self.pending = self.pending[at + length:]
                    return reply
            except IndexError:
                pass
            self.pending += self.terminal.expect(ANY_BYTES)

    def test_a_path_cut_by_a_nul_is_an_invalid_name(self):
        requests = [
            'storage_write_request { path: "/ext/a\\000hidden" file { data: "overwritten" } }',
            'storage_write_request { path: "/ext/new\\000hidden" file { data: "x" } }',
            'storage_delete_request { path: "/ext/a\\000x" }',
            'storage_delete_request { path: "/ext/d\\000x" recursive: true }',
            'storage_mkdir_request { path: "/ext/e\\000x" }',
            'storage_rename_request { old_path: "/ext/a\\000x" new_path: "/ext/b" }',
            'storage_rename_request { old_path: "/ext/a" new_path: "/ext/b\\000x" }',
            'storage_stat_request { path: "/ext/a\\000x" }',
        ]
        for number, request in enumerate(requests, 1):
            with self.subTest(request=request):
                reply = self.exchange(f"command_id: {number} {request}")
                self.assertIn(f"command_id: {number}\n", reply)
                self.assertIn("command_status: ERROR_STORAGE_INVALID_NAME", reply)
        # Bytes after a NUL in a file's data are data, not a cut name.
        reply = self.exchange('command_id: 20 storage_write_request { path: "/ext/bin" file { data: "1\\0002" } }')
        self.assertNotIn("command_status", reply)
        self.terminal.close()
        self.assertEqual(self.rpc("read", "/ext/a", "-"), "precious")
        listed = [line.split(None, 2)[2] for line in self.rpc("ls", "/ext").splitlines()]
        self.assertEqual(sorted(listed), [".int", "a", "bin", "d"])
        self.assertEqual(self.rpc("read", "/ext/d/keep.txt", "-"), "kept")


if __name__ == "__main__":
    unittest.main()
