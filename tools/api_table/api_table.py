#!/usr/bin/env python3
"""Writes the firmware's export table: every function and variable with C linkage that the public
headers declare, plus the runtime names listed in an exports file, as (name hash, address) pairs
sorted by hash. Two names with one hash fail the build.

usage: api_table.py --clang CLANG --root DIR --output FILE --exports FILE --excluded FILE
                    [-I DIR ...] HEADER ...
Headers are given relative to --root; those without an extern "C" block are skipped. The declarations come from clang's syntax tree, so whatever
the compiler accepts as a declaration is found, however it is laid out."""
import argparse
import json
import os
import subprocess
import sys
import tempfile


def name_hash(name):
    value = 5381
    for byte in name.encode():
        value = (value * 33 + byte) & 0xFFFFFFFF
    return value


class DeclarationWalk:
    """Walks clang's JSON tree in source order. A location names its file only when it changes, so
    the current file is carried along."""

    def __init__(self, headers):
        self.headers = headers
        self.file = None
        self.found = []

    def _see(self, loc):
        if not loc:
            return
        loc = loc.get("expansionLoc", loc)
        if "file" in loc:
            self.file = os.path.realpath(loc["file"])

    def walk(self, node, c_linkage=False):
        self._see(node.get("loc"))
        begin = node.get("range", {}).get("begin")
        end = node.get("range", {}).get("end")
        kind = node.get("kind")
        if kind == "LinkageSpecDecl":
            for child in node.get("inner", []):
                self.walk(child, node.get("language") == "C")
            self._see(end)
            return
        self._see(begin)
        in_header = self.file in self.headers
        if in_header and c_linkage and kind == "FunctionDecl":
            if not node.get("inline") and node.get("storageClass") != "static":
                self.found.append((node["name"], "function", self.file))
        elif in_header and c_linkage and kind == "VarDecl" and node.get("storageClass") == "extern":
            self.found.append((node["name"], "variable", self.file))
        if kind == "TranslationUnitDecl":
            for child in node.get("inner", []):
                self.walk(child, c_linkage)
        self._see(end)


def read_list(path):
    """Lines of a list file without comments and blanks."""
    with open(path) as stream:
        for line in stream:
            line = line.split("#", 1)[0].strip()
            if line:
                yield line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--exports", required=True)
    parser.add_argument("--excluded", required=True)
    parser.add_argument("-I", dest="includes", action="append", default=[])
    parser.add_argument("headers", nargs="+")
    args = parser.parse_args()

    # Only headers written for C callers are public; the others are the firmware's own C++.
    headers = sorted(h for h in args.headers if 'extern "C"' in open(os.path.join(args.root, h)).read())
    includes = "".join(f'#include "{h}"\n' for h in headers)
    with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as unit:
        unit.write(includes)
    try:
        command = [args.clang, "-x", "c++", "-std=c++20", "-fsyntax-only", "-Xclang", "-ast-dump=json",
                   "-I", args.root] + [f"-I{d}" for d in args.includes] + [unit.name]
        result = subprocess.run(command, capture_output=True, text=True)
    finally:
        os.unlink(unit.name)
    if result.returncode != 0:
        sys.exit(f"api_table: the public headers do not compile together:\n{result.stderr}")

    walk = DeclarationWalk({os.path.realpath(os.path.join(args.root, h)) for h in headers})
    walk.walk(json.loads(result.stdout))

    excluded = set(read_list(args.excluded))
    entries = {}
    declarations = []
    # The table's own header declares these already.
    table_headers = {os.path.realpath(os.path.join(args.root, "lib/korvex_application", h))
                     for h in ("firmware_api.h", "api_hashtable.h", "elf_api_interface.h")}
    for name, kind, header in walk.found:
        if name in excluded:
            continue
        entries[name] = f"&{name}"
        if header in table_headers:
            continue
        # Only the address is taken, and C names carry no type: a declaration of its own keeps the
        # table free of the firmware's headers.
        declarations.append(f"extern void {name}(void);" if kind == "function" else f"extern const char {name};")
    extra_includes = []
    for line in read_list(args.exports):
        # "NAME <header>", or "NAME" alone for a symbol that no C header declares.
        parts = line.split()
        name = parts[0]
        entries[name] = f"&{name}"
        if len(parts) > 1:
            if parts[1] not in extra_includes:
                extra_includes.append(parts[1])
        else:
            declarations.append(f"extern void {name}(void);")

    by_hash = {}
    for name in entries:
        by_hash.setdefault(name_hash(name), []).append(name)
    clashes = [names for names in by_hash.values() if len(names) > 1]
    if clashes:
        sys.exit("api_table: names sharing a hash: " + "; ".join(", ".join(sorted(c)) for c in clashes))

    lines = ["// Generated by tools/api_table/api_table.py from the public headers; do not edit.",
             '#include "lib/korvex_application/firmware_api.h"']
    lines += [f"#include {h}" for h in extra_includes]
    lines.append("")
    lines += declarations
    lines.append("")
    lines.append("const sym_entry elf_api_table[] = {")
    for value in sorted(by_hash):
        name = by_hash[value][0]
        lines.append(f"    {{0x{value:08X}u, (ElfAddr){entries[name]}}}, // {name}")
    lines.append("};")
    lines.append("const size_t elf_api_table_count = sizeof(elf_api_table) / sizeof(elf_api_table[0]);")
    text = "\n".join(lines) + "\n"
    # Rewritten only when it changes, so an unrelated header edit rebuilds nothing.
    if not os.path.exists(args.output) or open(args.output).read() != text:
        with open(args.output, "w") as out:
            out.write(text)


if __name__ == "__main__":
    main()
