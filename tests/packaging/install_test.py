#!/usr/bin/env python3
"""`cmake --install` into a fresh prefix, judged as a Linux user's tools see it: the commands on
PATH run from the installed program folder and split and rebuild a file identical to cmp; the
desktop entry passes desktop-file-validate, the AppStream file appstreamcli, the MIME package
update-mime-database; icons are PNGs of their folder's size; each manual page says what its
program's --help says; nothing is written outside the prefix and no test host is installed.

Usage: install_test.py <build folder> <work folder>
"""

import filecmp
import gzip
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

BUILD = WORK = None
PROGRAMS = ["Kelvra", "Morvel", "kelvrac", "morvelc", "kelvra-mcp", "KelvraShellRegister",
            "kelvrashell-launch", "libkelvrashell.so", "libxrcore64.so", "xr-reg"]
OPTIONAL_PROGRAMS = ["libkelvrashell-nautilus.so", "libxrcore64-webview.so"]
COMMANDS = {"kelvra": "Kelvra", "kelvrac": "kelvrac", "morvelc": "morvelc",
            "kelvra-mcp": "kelvra-mcp"}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def man_text(path):
    """The text of a manual page's lines as they show, roff escapes undone."""
    with gzip.open(path, "rt", encoding="utf-8") as f:
        lines = f.read().split("\n")
    shown = []
    for line in lines:
        if line.startswith(".") and not line.startswith("\\&"):
            continue
        line = line.removeprefix("\\&").replace("\\-", "-").replace("\\e", "\\")
        shown.append(re.sub(r"\\f[BRI]", "", line))
    return "\n".join(shown)


class InstalledLayout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        cls.prefix = os.path.join(WORK, "prefix")
        cls.home = os.path.join(WORK, "home")
        os.makedirs(cls.home)
        cls.env = {"PATH": os.path.join(cls.prefix, "bin") + ":" + os.environ["PATH"],
                   "HOME": cls.home, "LANG": "C.UTF-8",
                   "XDG_CONFIG_HOME": os.path.join(cls.home, ".config"),
                   "XDG_CACHE_HOME": os.path.join(cls.home, ".cache"),
                   "XDG_DATA_HOME": os.path.join(cls.home, ".local", "share")}
        result = run(["cmake", "--install", BUILD, "--prefix", cls.prefix], env=cls.env)
        if result.returncode != 0:
            raise AssertionError("cmake --install failed:\n" + result.stdout + result.stderr)
        with open(os.path.join(BUILD, "install_manifest.txt")) as f:
            cls.manifest = [line for line in f.read().split("\n") if line]
        cls.home_after_install = os.listdir(cls.home)
        cls.folder = os.path.join(cls.prefix, "lib", "kelvra")
        cls.share = os.path.join(cls.prefix, "share")

    def test_everything_installed_lies_under_the_prefix_and_home_stays_empty(self):
        outside = [p for p in self.manifest if not p.startswith(self.prefix + "/")]
        self.assertEqual(outside, [])
        self.assertEqual(self.home_after_install, [])

    def test_the_program_folder_holds_the_deliverables_and_no_test_host(self):
        present = sorted(os.listdir(self.folder))
        for name in PROGRAMS:
            self.assertIn(name, present)
        unexpected = [n for n in present if n not in PROGRAMS + OPTIONAL_PROGRAMS]
        self.assertEqual(unexpected, [], "only deliverables belong in the program folder")
        for name in present:
            if not name.endswith(".so"):
                self.assertTrue(os.access(os.path.join(self.folder, name), os.X_OK), name)

    def test_commands_on_path_are_links_into_the_program_folder(self):
        for command, program in COMMANDS.items():
            path = os.path.join(self.prefix, "bin", command)
            self.assertTrue(os.path.islink(path), path)
            self.assertFalse(os.path.isabs(os.readlink(path)), "links stay valid if the prefix moves")
            self.assertEqual(os.path.realpath(path), os.path.join(self.folder, program))

    def test_installed_commands_split_and_rebuild_with_the_self_uniting_app(self):
        source = os.path.join(WORK, "sample.bin")
        with open(source, "wb") as f:
            f.write(os.urandom(2_500_000))
        pieces = os.path.join(WORK, "pieces")
        split = run(["kelvrac", source, "--size", "1MB", "--morvel", "--manifest", "-o", pieces, "-n"],
                    env=self.env)
        self.assertEqual(split.returncode, 0, split.stdout + split.stderr)
        names = sorted(os.listdir(pieces))
        self.assertIn("Morvel", names, "the Self-Uniting app is found beside the installed kelvrac")
        self.assertIn("Morvel.ini", names)
        self.assertTrue(filecmp.cmp(os.path.join(pieces, "Morvel"), os.path.join(self.folder, "Morvel"),
                                    shallow=False))
        # The manifest names the pieces and the whole file, which is not there yet.
        self.assertEqual(run(["sha256sum", "-c", "--ignore-missing", "sample.bin.sha256"],
                             cwd=pieces).returncode, 0)
        rebuilt = os.path.join(WORK, "rebuilt.bin")
        join = run(["morvelc", os.path.join(pieces, "disk2.kvd"), "-o", rebuilt, "-n"], env=self.env)
        self.assertEqual(join.returncode, 0, join.stdout + join.stderr)
        self.assertEqual(run(["cmp", source, rebuilt]).returncode, 0)

    def test_the_desktop_program_prints_its_help_without_a_display(self):
        env = {k: v for k, v in self.env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        result = run(["kelvra", "--help"], env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("--size", result.stdout)

    def test_the_desktop_entry_validates_and_opens_files_of_our_types(self):
        entry = os.path.join(self.share, "applications", "kelvra.desktop")
        result = run(["desktop-file-validate", entry])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(entry) as f:
            text = f.read()
        self.assertRegex(text, r"\nExec=kelvra %F\n")
        self.assertIn("application/x-kelvra-piece;", text)
        self.assertIn("application/x-kelvra-project;", text)
        self.assertIn("\nIcon=kelvra\n", text)

    def test_the_appstream_file_validates(self):
        folder = os.path.join(self.share, "metainfo")
        [name] = os.listdir(folder)
        result = run(["appstreamcli", "validate", "--no-net", os.path.join(folder, name)])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        with open(os.path.join(folder, name)) as f:
            self.assertIn('<launchable type="desktop-id">kelvra.desktop</launchable>', f.read())

    def test_mime_types_name_pieces_and_projects_and_leave_raw_pieces_generic(self):
        mime = os.path.join(WORK, "mime")
        shutil.copytree(os.path.join(self.share, "mime"), mime)
        result = run(["update-mime-database", mime])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(mime, "globs2")) as f:
            globs = {line.split(":")[2]: line.split(":")[1] for line in f.read().split("\n")
                     if line and not line.startswith("#")}
        self.assertEqual(globs.get("*.kvd"), "application/x-kelvra-piece")
        self.assertEqual(globs.get("*.kvc"), "application/x-kelvra-project")
        self.assertEqual([g for g in globs if re.fullmatch(r"\*\.\d+", g)], [])

    def test_icons_have_their_folder_size(self):
        hicolor = os.path.join(self.share, "icons", "hicolor")
        sizes = [d for d in os.listdir(hicolor) if d != "scalable"]
        self.assertGreaterEqual(len(sizes), 6)
        for folder in sizes:
            width, height = (int(n) for n in folder.split("x"))
            self.assertEqual(png_size(os.path.join(hicolor, folder, "apps", "kelvra.png")),
                             (width, height))
        with open(os.path.join(hicolor, "scalable", "apps", "kelvra.svg")) as f:
            self.assertIn("<svg", f.read())

    def test_manual_pages_say_what_the_help_says(self):
        for command in COMMANDS:
            page = os.path.join(self.share, "man", "man1", command + ".1.gz")
            shown = man_text(page)
            help_text = run([command, "--help"], env=self.env).stdout
            self.assertTrue(help_text.strip())
            for line in help_text.rstrip("\n").split("\n"):
                self.assertIn(line, shown, f"{command}.1 lacks a line of its --help")
            self.assertNotIn(os.path.join(BUILD, "kelvra") + "/", shown,
                             "a manual page names the build's program folder")


if __name__ == "__main__":
    BUILD, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
