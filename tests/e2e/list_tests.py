"""Prints the id (module.Class.method) of every test in the given test files, one per line, as
unittest's loader finds them: inherited tests, decorated ones and any layout of the source count."""

import importlib
import os
import sys
import unittest


def test_ids(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from test_ids(item)
        else:
            yield item.id()


def main(files):
    sys.dont_write_bytecode = True
    loader = unittest.TestLoader()
    for path in files:
        folder, name = os.path.split(os.path.abspath(path))
        if folder not in sys.path:
            sys.path.insert(0, folder)
        module = importlib.import_module(os.path.splitext(name)[0])
        for test in test_ids(loader.loadTestsFromModule(module)):
            print(test)


if __name__ == "__main__":
    main(sys.argv[1:])
