#!/usr/bin/env python3
"""The layer check on a small tree of its own: each wrong include it must catch, and the clean tree."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

# module: (folder, sources, PUBLIC, PRIVATE)
MODULES = {
    "zarn_core": ("zarn/core", ["zarn/core/thread.cpp"], [], []),
    "zarn_hal": ("targets/zarn_hal", ["targets/zarn_hal/zarn_hal_rtc.cpp"], ["zarn_core"], []),
    "gui": ("applications/services/gui", ["applications/services/gui/canvas.cpp"], ["zarn_core"], []),
    "about": ("applications/settings/about", ["applications/settings/about/about.cpp"], [], ["gui"]),
}

CLEAN = {
    "zarn/core/thread.h": "",
    "zarn/core/thread.cpp": '#include "thread.h"\n',
    "targets/zarn_hal/zarn_hal_rtc.h": '#include "zarn/core/thread.h"\n',
    "targets/zarn_hal/zarn_hal_rtc.cpp": '#include "zarn_hal_rtc.h"\n',
    "targets/zarn_hal/chip_port.h": "",
    "applications/services/gui/canvas.h": '#include "zarn/core/thread.h"\n',
    "applications/services/gui/canvas_i.h": '#include "canvas.h"\n',
    "applications/services/gui/canvas.cpp": '#include "canvas_i.h"\n',
    # Core headers through gui's PUBLIC dependency.
    "applications/settings/about/about.cpp": '#include "applications/services/gui/canvas.h"\n'
                                              '#include "zarn/core/thread.h"\n',
    "targets/sim/board.cpp": '#include "targets/zarn_hal/chip_port.h"\n',
}

# (what is wrong, file, text appended to it, words the report must contain)
FAULTS = [
    ("core includes the hardware layer", "zarn/core/thread.cpp", '#include "targets/zarn_hal/zarn_hal_rtc.h"\n',
     ["zarn_core (core) must not include zarn_hal (hal)"]),
    ("a private header leaks", "applications/settings/about/about.cpp",
     '#include "applications/services/gui/canvas_i.h"\n', ["private header of module gui"]),
    ("an undeclared module", "applications/settings/about/about.cpp",
     '#include "targets/zarn_hal/zarn_hal_rtc.h"\n', ["module about does not declare zarn_hal"]),
    ("a public header on a private dependency", "applications/settings/about/about.h",
     '#include "applications/services/gui/canvas.h"\n', ["a public header of about needs gui declared PUBLIC"]),
    ("the firmware includes the board", "applications/services/gui/canvas.cpp", '#include "targets/sim/board.h"\n',
     ["the firmware never includes the board"]),
    ("the board includes the firmware", "targets/sim/board.cpp", '#include "applications/services/gui/canvas.h"\n',
     ["the board sees only the chip port"]),
    ("the portable core includes the host port", "zarn/core/thread.cpp", '#include "port_sim.h"\n',
     ["host-only header"]),
    ("the core includes a service", "zarn/core/thread.cpp", '#include "applications/services/gui/canvas.h"\n',
     ["zarn_core (core) must not include gui (services)"]),
]


def build_tree(directory, extra=None, modules=MODULES):
    files = dict(CLEAN)
    files["targets/sim/board.h"] = ""
    files["lib/platform/kernel/port/host/port_sim.h"] = ""
    for path, text in (extra or {}).items():
        files[path] = files.get(path, "") + text
    for path, text in files.items():
        full = os.path.join(directory, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as source:
            source.write(text)
    build = os.path.join(directory, "build")
    os.makedirs(build, exist_ok=True)
    with open(os.path.join(build, "korvex_modules.txt"), "w") as manifest:
        for name, (folder, sources, public, private) in modules.items():
            manifest.write(f"module {name}\ndir {os.path.join(directory, folder)}\npublic {' '.join(public)}\n"
                           f"private {' '.join(private)}\n"
                           f"sources {' '.join(os.path.join(directory, s) for s in sources)}\n")
    return build


class LayerCheck(unittest.TestCase):
    def setUp(self):
        saved = check_layers.TWO_WAY
        check_layers.TWO_WAY = set()
        self.addCleanup(setattr, check_layers, "TWO_WAY", saved)

    def test_clean_tree_passes(self):
        with tempfile.TemporaryDirectory() as directory:
            self.assertEqual(check_layers.check(directory, build_tree(directory)), [])

    def test_each_wrong_include_is_reported_where_it_is(self):
        for what, path, text, expected in FAULTS:
            with self.subTest(what), tempfile.TemporaryDirectory() as directory:
                problems = check_layers.check(directory, build_tree(directory, {path: text}))
                report = "\n".join(problems)
                self.assertTrue(problems, what)
                self.assertTrue(any(line.startswith(path + ":") for line in problems), report)
                for words in expected:
                    self.assertIn(words, report)

    def test_a_declared_dependency_on_a_higher_layer(self):
        modules = dict(MODULES)
        modules["zarn_hal"] = ("targets/zarn_hal", ["targets/zarn_hal/zarn_hal_rtc.cpp"], ["zarn_core", "gui"], [])
        with tempfile.TemporaryDirectory() as directory:
            problems = check_layers.check(directory, build_tree(directory, modules=modules))
            self.assertIn("korvex_module(zarn_hal): declares gui (services), a higher layer than its own (hal)",
                          problems)

    def test_two_modules_that_include_each_other(self):
        modules = dict(MODULES)
        modules["zarn_hal"] = ("targets/zarn_hal", ["targets/zarn_hal/zarn_hal_rtc.cpp"], ["zarn_core"], ["gui"])
        modules["gui"] = ("applications/services/gui", ["applications/services/gui/canvas.cpp"],
                          ["zarn_core", "zarn_hal"], [])
        check_layers.LAYER_OF_MODULE["gui"] = "hal"
        self.addCleanup(check_layers.LAYER_OF_MODULE.pop, "gui")
        with tempfile.TemporaryDirectory() as directory:
            build = build_tree(directory, {
                "targets/zarn_hal/zarn_hal_rtc.cpp": '#include "applications/services/gui/canvas.h"\n',
                "applications/services/gui/canvas.cpp": '#include "targets/zarn_hal/zarn_hal_rtc.h"\n'}, modules)
            problems = check_layers.check(directory, build)
            self.assertTrue(any("gui and zarn_hal include each other" in line for line in problems), problems)
            check_layers.TWO_WAY = {frozenset(("gui", "zarn_hal"))}
            self.assertEqual(check_layers.check(directory, build), [])


if __name__ == "__main__":
    unittest.main()
