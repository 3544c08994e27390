#!/usr/bin/env python3
"""scripts/check_layers.py keeps src/ reading from the top down: the real tree passes, and a small
tree with each kind of fault is caught with the line that names it.

Usage: check_layers_test.py <repository folder>
"""
import os
import subprocess
import sys
import tempfile
import unittest

REPO = None


def check(root):
    return subprocess.run([sys.executable, os.path.join(REPO, "scripts", "check_layers.py"), root],
                          capture_output=True, text=True)


def write(root, path, text):
    os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
    with open(os.path.join(root, path), "w") as f:
        f.write(text)


class Layers(unittest.TestCase):
    def test_the_source_tree_passes(self):
        result = check(os.path.join(REPO, "src"))
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_each_kind_of_fault_is_named(self):
        cases = [  # (files, the line expected)
            ({"engine/split/Split.cpp": '#include "Notify.h"\n', "platform/notifier/Notify.h": ""},
             "src/engine/split/Split.cpp: includes Notify.h from src/platform/notifier, a floor above"),
            ({"installer/rooms/Room.cpp": '#include "Exports.h"\n', "installer/Exports.h": ""},
             "src/installer/rooms/Room.cpp: includes Exports.h from src/installer, a folder above its own"),
            ({"engine/join/Join.cpp": '#include "Files.h"\n', "base/files/Files.h": "",
              "engine/join/CMakeLists.txt": "kelvra_module(kelvra_join\n  SOURCES Join.cpp\n"
                                            "  DEPS kelvra_files kelvra_crc)\n",
              "base/files/CMakeLists.txt": "kelvra_module(kelvra_files SOURCES Files.h)\n",
              "engine/crc/CMakeLists.txt": "kelvra_module(kelvra_crc SOURCES Crc.cpp)\n",
              "engine/crc/Crc.cpp": ""},
             "kelvra_join (src/engine/join) links kelvra_crc (src/engine/crc), whose headers it never includes"),
            ({"shellext/com/Com.h": "", "shellext/com/Host.cpp": '#include "Com.h"\n',
              "shellext/com/CMakeLists.txt": "add_library(kelvra_com INTERFACE)\n"
                                             "kelvra_module(kelvra_host SOURCES Host.cpp DEPS kelvra_com)\n"},
             "src/shellext/com builds 2 libraries (kelvra_com, kelvra_host); a folder builds one"),
        ]
        for files, expected in cases:
            with self.subTest(expected=expected), tempfile.TemporaryDirectory() as root:
                for path, text in files.items():
                    write(root, path, text)
                result = check(root)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(expected, result.stdout.split("\n"))
                self.assertIn("1 problems", result.stdout)

    def test_a_checkout_under_a_folder_named_like_a_skipped_one_is_still_checked(self):
        with tempfile.TemporaryDirectory() as top:
            root = os.path.join(top, "web", "src")
            write(root, "engine/join/CMakeLists.txt", "kelvra_module(kelvra_join SOURCES Join.cpp\n"
                                                      "  DEPS kelvra_crc)\n")
            write(root, "engine/crc/CMakeLists.txt", "kelvra_module(kelvra_crc SOURCES Crc.cpp)\n")
            result = check(root)
            self.assertEqual(result.returncode, 1, result.stdout)
            self.assertIn("kelvra_join (src/engine/join) links kelvra_crc (src/engine/crc), whose headers "
                          "it never includes", result.stdout)

    def test_downward_and_sibling_includes_pass(self):
        with tempfile.TemporaryDirectory() as root:
            write(root, "desktop/app/App.cpp", '#include "Bridge.h"\n#include "Split.h"\n#include "Files.h"\n')
            write(root, "desktop/bridge/Bridge.h", "")
            write(root, "engine/split/Split.h", '#include "Files.h"\n')
            write(root, "base/files/Files.h", "")
            write(root, "installer/Exports.cpp", '#include "Room.h"\n')
            write(root, "installer/rooms/Room.h", "")
            write(root, "console/tool/CMakeLists.txt",  # a program beside the library it is built over
                  "# kelvra_module(kelvra_tool) holds the work; main.cpp is the program.\n"
                  "kelvra_module(kelvra_tool SOURCES Tool.cpp)\nadd_executable(tool main.cpp)\n")
            result = check(root)
            self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    REPO = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
