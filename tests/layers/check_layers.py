#!/usr/bin/env python3
"""Layer check: holds every firmware module to the arrows ARCHITECTURE.md allows.

Reads the module manifest the build writes (korvex_modules.txt: each module's folder, sources and
declared PUBLIC/PRIVATE dependencies) and the quoted #include lines of every source and header of
the tree, and fails when
  - a module includes a header of a higher layer, or declares a module of one,
  - a module includes a private header (`*_i.h`) of another module,
  - a module includes a header of a module it does not declare (directly, or through the PUBLIC
    dependencies of what it declares), or one of its public headers includes a header that only
    its PRIVATE dependencies give it,
  - two modules include each other (outside the pairs listed in TWO_WAY),
  - the firmware includes the board, or the board includes firmware beyond the chip port,
  - portable firmware includes a host port's header (port/host/).
Usage: check_layers.py SOURCE_DIR BUILD_DIR
"""
import os
import re
import sys
from collections import defaultdict

# Layers from the bottom up; a module may include headers of its own layer and of lower ones.
LAYERS = ["platform", "core", "base", "hal", "services", "apps", "boot"]

# Where each layer lives, longest prefix first wins; module folders outside these are not checked.
LAYER_OF_FOLDER = [
    ("lib/platform", "platform"),
    ("zarn/core", "core"),
    ("lib/toolbox", "base"),
    ("lib/datetime", "base"),
    ("targets/zarn_hal", "hal"),
    ("targets/fatfs", "hal"),
    ("targets/ble_glue", "hal"),
    ("lib/drivers", "hal"),
    ("applications/services", "services"),
    ("lib", "services"),
    ("applications", "apps"),
    ("assets", "services"),
    ("zarn", "boot"),
    ("targets", "boot"),
]

# Modules whose layer is not their folder's.
LAYER_OF_MODULE = {
    # The file-backed helpers of the toolbox sit above the storage service they read through.
    "toolbox": "services",
    "applications_table": "apps",
    # The archive's favourites file, which the loader's settings menu pins entries into.
    "archive_favorites": "services",
}

# Headers that belong to another module than their folder's.
HEADER_OWNER = {
    # The built-in tables as the loader reads them; applications.cpp at the top fills them in.
    "applications/applications.h": "loader",
}

# Modules that may include each other's public headers, with the reason.
TWO_WAY = {
    # The chip drivers talk over the hardware layer's I2C bus; its power and light calls drive the
    # chips through them.
    frozenset(("drivers", "zarn_hal")),
    # The radio operations of the hardware layer start the BLE layer's GAP and profiles, which reach
    # the co-processor and the device identity through the hardware layer.
    frozenset(("ble_glue", "zarn_hal")),
    # The generated icon tables fill in the GUI's icon layout; the GUI draws icons of the tables.
    frozenset(("assets", "gui")),
    # Services that talk both ways through their records.
    frozenset(("gui", "storage")),
    frozenset(("notification", "storage")),
    # The Bluetooth service carries RPC sessions; a BLE session's decode error restores its profile.
    frozenset(("bt", "rpc")),
}

# The board (the host half) sees only these parts of the firmware: the chip port it implements, the
# kernel it runs threads on, the FAT library it formats a fresh card with and the firmware's entry.
BOARD = "targets/sim/"
BOARD_MAY_INCLUDE = ["targets/zarn_hal/chip_port", "lib/platform/kernel/", "lib/platform/fat/",
                     "targets/korvex_main.h"]

# Host-only code sits in port/host folders: the kernel's and the core's. Only host ports, the kernel's
# host implementation and the board include their headers; the portable firmware never does.
HOST_PORT = "/port/host/"
HOST_PORT_USERS = ["lib/platform/kernel/src/", BOARD]
# The headers every port folder provides under the same name; each build puts one folder on the path.
PORT_SEAMS = {"portmacro.h", "zarn_port.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')
SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp")


def read_manifest(path):
    modules = {}
    current = None
    with open(path) as manifest:
        for line in manifest:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "module":
                current = {"name": value, "public": [], "private": [], "sources": [], "dir": ""}
                modules[value] = current
            elif key in ("public", "private", "sources"):
                current[key] = value.split()
            elif key == "dir":
                current["dir"] = value
    return modules


def layer_of(module, root):
    if module["name"] in LAYER_OF_MODULE:
        return LAYER_OF_MODULE[module["name"]]
    folder = os.path.relpath(module["dir"], root)
    for prefix, layer in LAYER_OF_FOLDER:
        prefix = prefix.rstrip("/")
        if folder == prefix or folder.startswith(prefix + "/"):
            return layer
    return None


def stem(path):
    name = os.path.splitext(os.path.basename(path))[0]
    return name[:-2] if name.endswith("_i") else name


class Tree:
    def __init__(self, root, build, modules):
        self.root = os.path.realpath(root)
        self.build = os.path.realpath(build)
        self.modules = modules
        self.owner = {}
        by_dir = defaultdict(list)
        for module in modules.values():
            for source in module["sources"]:
                source = os.path.realpath(source)
                self.owner[source] = module["name"]
                folder = os.path.dirname(source)
                if module["name"] not in by_dir[folder]:
                    by_dir[folder].append(module["name"])
        self.by_dir = by_dir
        self.dirs = sorted(((os.path.realpath(m["dir"]), m["name"]) for m in modules.values()),
                           key=lambda entry: -len(entry[0]))
        self.search = [self.root, os.path.join(self.root, "lib/platform/kernel/include"),
                       os.path.join(self.root, "lib/platform/kernel/port/host"),
                       os.path.join(self.build, "generated"), os.path.join(self.build, "generated/protobuf")]

    def module_of(self, path):
        """The module a file belongs to: its own, a same-named source's, its folder's."""
        if self.rel(path) in HEADER_OWNER:
            return HEADER_OWNER[self.rel(path)]
        if path in self.owner:
            return self.owner[path]
        folder = os.path.dirname(path)
        for other, name in self.owner.items():
            if os.path.dirname(other) == folder and stem(other) == stem(path):
                return name
        if self.by_dir.get(folder):
            return self.by_dir[folder][0]
        for module_dir, name in self.dirs:
            if path.startswith(module_dir + os.sep):
                return name
        return None

    def resolve(self, including, target, quoted=True):
        for base in ([os.path.dirname(including)] if quoted else []) + self.search:
            candidate = os.path.realpath(os.path.join(base, target))
            if os.path.isfile(candidate):
                return candidate
        return None

    def rel(self, path):
        for base in (self.root, self.build):
            if path.startswith(base + os.sep):
                return os.path.relpath(path, base)
        return path


def tree_files(root, build, modules):
    """Every source and header of the tree, and the generated ones the build compiles into modules."""
    for folder in ("zarn", "lib", "applications", "targets", "assets"):
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames.sort()
            for filename in sorted(filenames):
                if filename.endswith(SOURCE_SUFFIXES):
                    yield os.path.realpath(os.path.join(dirpath, filename))
    for module in modules.values():
        for source in module["sources"]:
            source = os.path.realpath(source)
            if source.startswith(build + os.sep) and os.path.isfile(source):
                yield source


def reachable(modules, start, public_only_first=False):
    """Modules whose headers `start`'s declared dependencies give it: the declared ones and, through
    them, everything they declare PUBLIC."""
    seen = set()
    first = modules[start]["public"] if public_only_first else modules[start]["public"] + modules[start]["private"]
    stack = [name for name in first if name in modules]
    while stack:
        name = stack.pop()
        if name in seen:
            continue
        seen.add(name)
        stack.extend(dep for dep in modules[name]["public"] if dep in modules)
    return seen


def check(root, build):
    modules = read_manifest(os.path.join(build, "korvex_modules.txt"))
    tree = Tree(root, build, modules)
    layers = {name: layer_of(module, tree.root) for name, module in modules.items()}
    problems = []
    arrows = defaultdict(list)
    declared = {name: reachable(modules, name) for name in modules}
    declared_public = {name: reachable(modules, name, True) for name in modules}

    for name, module in sorted(modules.items()):
        for dependency in module["public"] + module["private"]:
            if dependency in modules and layers[name] and layers[dependency] and \
                    LAYERS.index(layers[dependency]) > LAYERS.index(layers[name]):
                problems.append(f"korvex_module({name}): declares {dependency} ({layers[dependency]}), a higher "
                                f"layer than its own ({layers[name]})")

    for path in tree_files(tree.root, tree.build, modules):
        relpath = tree.rel(path)
        with open(path, errors="replace") as source:
            lines = source.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = tree.resolve(path, match.group(2), match.group(1) == '"')
            if target is None or match.group(2) in PORT_SEAMS:
                continue
            where = f"{relpath}:{number}: {line.strip()}"
            target_rel = tree.rel(target)
            if HOST_PORT in "/" + target_rel and HOST_PORT not in "/" + relpath and \
                    not any(relpath.startswith(user) for user in HOST_PORT_USERS):
                problems.append(f"{where}: host-only header; the portable firmware calls its port instead")
                continue
            if relpath.startswith(BOARD):
                if not target_rel.startswith(BOARD) and target.startswith(tree.root) and \
                        not any(target_rel.startswith(allowed) for allowed in BOARD_MAY_INCLUDE):
                    problems.append(f"{where}: the board sees only the chip port, the kernel and the entry")
                continue
            if target_rel.startswith(BOARD):
                problems.append(f"{where}: the firmware never includes the board")
                continue
            source_module, target_module = tree.module_of(path), tree.module_of(target)
            if source_module is None or target_module is None or source_module == target_module:
                continue
            if layers[source_module] is None or layers[target_module] is None:
                continue
            arrows[(source_module, target_module)].append(where)
            if target.endswith("_i.h"):
                problems.append(f"{where}: private header of module {target_module}")
                continue
            if LAYERS.index(layers[target_module]) > LAYERS.index(layers[source_module]):
                problems.append(f"{where}: {source_module} ({layers[source_module]}) must not include "
                                f"{target_module} ({layers[target_module]}), a higher layer")
                continue
            if target_module not in declared[source_module]:
                problems.append(f"{where}: module {source_module} does not declare {target_module} "
                                f"(add it to korvex_module({source_module} ... PUBLIC|PRIVATE {target_module}))")
            elif path.endswith((".h", ".hpp")) and not path.endswith("_i.h") and "/port/" not in path and \
                    target_module not in declared_public[source_module]:
                problems.append(f"{where}: a public header of {source_module} needs {target_module} "
                                f"declared PUBLIC")

    for pair in sorted(TWO_WAY, key=sorted):
        a, b = sorted(pair)
        if (a, b) not in arrows or (b, a) not in arrows:
            problems.append(f"{a} and {b} no longer include each other: remove the pair from TWO_WAY")
    for (a, b), wheres in sorted(arrows.items()):
        if a < b and (b, a) in arrows and frozenset((a, b)) not in TWO_WAY:
            problems.append(f"modules {a} and {b} include each other: {wheres[0]}; {arrows[(b, a)][0]}")
    return problems


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    problems = check(sys.argv[1], sys.argv[2])
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layer problem(s); the rules are in ARCHITECTURE.md")
        return 1
    print("layers: every include follows the allowed arrows")
    return 0


if __name__ == "__main__":
    sys.exit(main())
