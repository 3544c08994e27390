#!/usr/bin/env python3
"""The README's `cmake --install` into a fresh prefix, judged as a Linux user's tools see it: the
commands on PATH run from the installed program folder and split and rebuild a file identical to
cmp, and carry no debug sections (readelf); the desktop entries pass desktop-file-validate, and
GLib (gio), reading the prefix alone, recognises pieces and projects at once and, in the session
that installed them (the prefix's bin not on PATH yet), opens a piece with "--unite", a project
and other files as plain arguments; the AppStream file passes
appstreamcli, the MIME package update-mime-database; icons are PNGs of their folder's size; each
manual page says what its program's --help says and man shows it in the C locale without a
warning; nothing is written outside the prefix, a staged install (DESTDIR) writes no desktop
cache, and no test host is installed.

Usage: install_test.py <build folder> <work folder>
"""

import filecmp
import gzip
import json
import os
import re
import shutil
import shlex
import struct
import subprocess
import sys
import time
import unittest

BUILD = WORK = None
PROGRAMS = ["Kelvra", "Morvel", "kelvrac", "morvelc", "kelvra-mcp", "KelvraShellRegister",
            "kelvrashell-launch", "libkelvrashell.so", "libxrcore64.so", "xr-reg"]
OPTIONAL_PROGRAMS = ["libkelvrashell-nautilus.so", "libxrcore64-webview.so"]
COMMANDS = {"kelvra": "Kelvra", "kelvrac": "kelvrac", "morvelc": "morvelc",
            "kelvra-mcp": "kelvra-mcp"}


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def readme_install_command(build, prefix):
    """The README's command that installs into ~/.local, aimed at this build and prefix."""
    readme = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("\n## Install\n"):]
    line = next(line for line in section.split("\n") if line.startswith("cmake --install build "))
    words = shlex.split(line.split("#")[0])
    return [build if w == "build" else prefix if w == "~/.local" else w for w in words]


def debug_sections(path):
    sections = run(["readelf", "-S", "-W", path]).stdout
    return re.findall(r"\s(\.z?debug_\w+)\s", sections)


def wait_for_file(path, seconds=30):
    deadline = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError(f"{path} did not appear")
        time.sleep(0.05)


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
        result = run(readme_install_command(BUILD, cls.prefix), env=cls.env)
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

    def test_installed_programs_carry_no_debug_sections(self):
        for name in os.listdir(self.folder):
            with self.subTest(name=name):
                self.assertEqual(debug_sections(os.path.join(self.folder, name)), [])

    def test_a_staged_install_writes_no_desktop_cache(self):
        stage = os.path.join(WORK, "stage")
        result = run(["cmake", "--install", BUILD, "--prefix", "/usr"],
                     env=dict(self.env, DESTDIR=stage))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        share = os.path.join(stage, "usr", "share")
        self.assertTrue(os.path.exists(os.path.join(share, "mime", "packages", "kelvra.xml")))
        for cache in ("mime/mime.cache", "applications/mimeinfo.cache",
                      "icons/hicolor/icon-theme.cache"):
            self.assertFalse(os.path.exists(os.path.join(share, cache)), cache)
            self.assertTrue(os.path.exists(os.path.join(self.share, cache)),
                            cache + " is made by an install into its prefix")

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

    def test_the_desktop_entries_validate_and_say_what_they_open(self):
        applications = os.path.join(self.share, "applications")
        entries = {}
        for name in ("kelvra.desktop", "kelvra-unite.desktop"):
            path = os.path.join(applications, name)
            result = run(["desktop-file-validate", path])
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(path) as f:
                entries[name] = f.read()
            self.assertIn("\nIcon=kelvra\n", entries[name])
        # The command by its full path: the entries work before <prefix>/bin is on PATH.
        command = os.path.join(self.prefix, "bin", "kelvra")
        self.assertIn(f"\nExec={command} %F\n", entries["kelvra.desktop"])
        self.assertIn(f"\nExec={command} --unite %f\n", entries["kelvra-unite.desktop"])
        for text in entries.values():
            self.assertIn(f"\nTryExec={command}\n", text)
        self.assertRegex(entries["kelvra.desktop"], r"\nMimeType=application/x-kelvra-project;\n")
        self.assertRegex(entries["kelvra-unite.desktop"], r"\nMimeType=application/x-kelvra-piece;\n")
        self.assertIn("\nNoDisplay=true\n", entries["kelvra-unite.desktop"],
                      "the pieces' entry stays out of the menus")

    def desktop_env(self, **extra):
        """The session of a user who has only this prefix: its data folder alone, no settings."""
        env = dict(self.env, XDG_DATA_DIRS=self.share,
                   XDG_CONFIG_DIRS=os.path.join(WORK, "no-config"),
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(WORK, "no-bus"))
        env.update(extra)
        return env

    def test_files_of_our_types_are_recognised_at_once(self):
        cases = [("disk2.kvd", "application/x-kelvra-piece"),
                 ("job.kvc", "application/x-kelvra-project")]
        for name, expected in cases:
            with self.subTest(name=name):
                path = os.path.join(WORK, "typed", name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(b"\x00\x01 not a known format")
                result = run(["gio", "info", "-a", "standard::content-type", path],
                             env=self.desktop_env())
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("standard::content-type: " + expected + "\n", result.stdout)

    def test_opening_from_the_desktop_unites_a_piece_and_opens_a_project(self):
        """What the desktop program is started with when a file is opened (double-click: the
        type's default entry) or handed to the main entry (Open With), as GLib runs the entries,
        in the session that installed it: <prefix>/bin is not on its PATH yet (~/.local/bin joins
        it at the next login). The installed command is replaced by a stand-in for the test."""
        command = os.path.join(self.prefix, "bin", "kelvra")
        moved = command + ".installed"
        os.rename(command, moved)
        self.addCleanup(os.rename, moved, command)
        stub = os.path.join(os.path.dirname(__file__), "..", "shellext", "register", "kelvra_stub.py")
        with open(command, "w") as f:
            f.write(f'#!/bin/sh\nexec "{sys.executable}" "{os.path.abspath(stub)}" "$@"\n')
        os.chmod(command, 0o755)
        self.addCleanup(os.remove, command)
        session_path = os.environ["PATH"]
        self.assertNotIn(os.path.join(self.prefix, "bin"), session_path.split(":"))
        default = run(["gio", "mime", "application/x-kelvra-piece"],
                      env=self.desktop_env(PATH=session_path))
        self.assertEqual("kelvra-unite.desktop", default.stdout.split("\n")[0].rsplit(": ", 1)[-1],
                         default.stdout + default.stderr)
        files = os.path.join(WORK, "opened")
        os.makedirs(files, exist_ok=True)
        for name in ("disk2.kvd", "job.kvc", "notes.txt"):
            with open(os.path.join(files, name), "wb") as f:
                f.write(b"\x00\x01 not a known format")
        main_entry = os.path.join(self.share, "applications", "kelvra.desktop")
        cases = [(["gio", "open"], "disk2.kvd", ["--unite"]),
                 (["gio", "open"], "job.kvc", []),
                 (["gio", "launch", main_entry], "notes.txt", [])]
        for number, (command, name, options) in enumerate(cases):
            with self.subTest(command=command, name=name):
                log = os.path.join(WORK, f"launched-{number}.json")
                env = self.desktop_env(PATH=session_path, KELVRA_STUB_LOG=log)
                path = os.path.join(files, name)
                result = run(command + [path], env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                wait_for_file(log)
                with open(log) as f:
                    argv = [os.fsdecode(bytes.fromhex(a)) for a in json.load(f)["argv"]][1:]
                self.assertEqual(argv, options + [path])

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
        sizes = [d for d in os.listdir(hicolor)
                 if d != "scalable" and os.path.isdir(os.path.join(hicolor, d))]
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
                # Written in ASCII where the C locale has no glyph; a document of the source tree,
                # which is not installed, is not cited.
                line = re.sub(r" \(docs/[^)]*\)", "", line.replace("\u2026", "..."))
                self.assertIn(line, shown, f"{command}.1 lacks a line of its --help")
            self.assertNotIn(os.path.join(BUILD, "kelvra") + "/", shown,
                             "a manual page names the build's program folder")
            self.assertNotIn("docs/", shown, "a manual page cites a file that is not installed")

    def test_manual_pages_show_in_the_c_locale_without_warnings(self):
        for command in COMMANDS:
            with self.subTest(command=command):
                page = os.path.join(self.share, "man", "man1", command + ".1.gz")
                result = run(["man", "-l", page], env=dict(self.env, LC_ALL="C", MANPAGER="cat",
                                                          MANWIDTH="100"))
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn("--help", result.stdout)
                self.assertEqual(result.stderr, "")

if __name__ == "__main__":
    BUILD, WORK = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
