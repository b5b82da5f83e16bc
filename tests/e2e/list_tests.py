"""Prints the id (module.Class.method) of every test in the given test files, one per line, as
unittest's loader finds them: inherited tests, decorated ones and any layout of the source count.
Test classes a module imports from another are listed with the module that defines them."""

import importlib
import os
import sys
import unittest


def test_ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from test_ids(item)
        elif isinstance(item, unittest.loader._FailedTest):
            # A module that cannot be imported would otherwise lose its tests without a word.
            raise SystemExit(f"{item.id()}: {item._exception}")
        else:
            # A class imported from another module reports that module in its id.
            yield f"{type(item).__module__}.{type(item).__qualname__}.{item._testMethodName}"


def main(files):
    sys.dont_write_bytecode = True
    loader = unittest.TestLoader()
    for path in files:
        folder, name = os.path.split(os.path.abspath(path))
        if folder not in sys.path:
            sys.path.insert(0, folder)
        module = importlib.import_module(os.path.splitext(name)[0])
        for test in test_ids(loader.loadTestsFromModule(module)):
            if test.startswith(module.__name__ + "."):
                print(test)


if __name__ == "__main__":
    main(sys.argv[1:])
