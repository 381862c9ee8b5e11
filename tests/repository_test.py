#!/usr/bin/env python3
"""The repository tracks no data of the signal itself: no file of the source tree holds
an item's signature, the mark that begins every item block. Tests and fuzzers make such
data when they run. Usage: repository_test.py SOURCE_DIR"""
import os
import sys
import unittest

SOURCE_DIR = sys.argv[1] if len(sys.argv) > 1 else "."
ITEM_SIGNATURE = bytes([0x4B, 0x4F, 0x52, 0x47, 0x20, 0x53, 0x59, 0x53,
                        0x54, 0x45, 0x4D, 0x20, 0x46, 0x49, 0x4C, 0x45])


def source_files():
    """Every file of the source tree, build trees and version control aside."""
    for folder, subfolders, files in os.walk(SOURCE_DIR):
        subfolders[:] = [s for s in subfolders if not s.startswith((".git", "build"))]
        for name in files:
            yield os.path.join(folder, name)


class Repository(unittest.TestCase):
    def test_holds_no_item_blocks(self):
        holding = []
        for path in source_files():
            with open(path, "rb") as f:
                if ITEM_SIGNATURE in f.read():
                    holding.append(os.path.relpath(path, SOURCE_DIR))
        self.assertEqual(holding, [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
