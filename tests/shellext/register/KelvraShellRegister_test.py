#!/usr/bin/env python3
"""Process-level tests of the file-manager integration: KelvraShellRegister, the per-user entries
it writes, the system-wide Nautilus link, and kelvrashell-launch handing files to a stand-in
desktop program, and the error it shows as a notification. Judged by desktop-file-validate, gio launch,
sh, configparser, shlex and python3-dbusmock's notification daemon (the Notify group, which runs on a
session bus of its own).

Usage: KelvraShellRegister_test.py <folder of the built shell files> [unittest arguments]
Each test copies the built files into an install folder of its own whose name holds a blank, quotes,
"$" and "%", and uses a data folder (XDG_DATA_HOME) of its own with blanks, quotes, "$" and "`".
"""

import configparser
import json
import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import xml.sax.saxutils

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import WAIT_SECONDS  # noqa: E402

BUILT = None
HERE = os.path.dirname(os.path.abspath(__file__))
USAGE = ("Kelvra shell extension registration.\n"
         "Usage: KelvraShellRegister register [--classic] | unregister | status\n")
SHELL_FILES = ["KelvraShellRegister", "kelvrashell-launch", "libkelvrashell.so"]
NAUTILUS_EXTENSION = "libkelvrashell-nautilus.so"
PROGRAM_GONE = ("Kelvra is no longer installed. Please reinstall Kelvra, or remove the file-manager entries "
                "it left behind.")


def snapshot(root):
    """Every entry under root: kind, mode and content (a link's target)."""
    entries = {}
    if not os.path.lexists(root):
        return entries
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entries[path] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entries[path] = ("dir", stat.S_IMODE(st.st_mode))
            else:
                with open(path, "rb") as f:
                    entries[path] = ("file", stat.S_IMODE(st.st_mode), f.read())
    return entries


def keyfile_value(raw):
    """A key-file value with its escapes undone, as GLib's key-file reader gives it."""
    escapes = {"\\": "\\", "n": "\n", "t": "\t", "r": "\r", "s": " "}
    out, i = "", 0
    while i < len(raw):
        if raw[i] == "\\" and i + 1 < len(raw) and raw[i + 1] in escapes:
            out += escapes[raw[i + 1]]
            i += 2
        else:
            out += raw[i]
            i += 1
    return out


def file_ends_with_line(path):
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        return f.read().endswith(b"\n")


class ShellCase(unittest.TestCase):
    with_extension = True

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvra-shell-test-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.install = os.path.join(self.dir, "inst 'a' \"b\" $x %f")
        os.mkdir(self.install)
        names = SHELL_FILES + ([NAUTILUS_EXTENSION] if self.with_extension else [])
        for name in names:
            if os.path.exists(os.path.join(BUILT, name)):
                shutil.copy2(os.path.join(BUILT, name), self.install)
        # No "%" here: GLib looks for the program of an Exec line before it expands "%%".
        self.data = os.path.join(self.dir, "data home 'q' \"d\" $y `z`")
        self.ext = os.path.join(self.dir, "ext")
        os.mkdir(self.ext)
        self.env = dict(os.environ)
        for name in ("KELVRA_SHELL_TEST_LOG", "KELVRA_LANG", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)
        self.env["XDG_DATA_HOME"] = self.data
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.dir, "runtime")
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)
        self.env["KELVRA_CONFIG_DIR"] = os.path.join(self.dir, "config")
        self.env["KELVRA_SHELL_SYSTEM_EXT_DIR"] = self.ext
        self.env["LANGUAGE"] = ""
        self.env["LC_ALL"] = "C"

    def tool(self, *args, env=None):
        return subprocess.run([os.path.join(self.install, "KelvraShellRegister"), *args],
                              env=env or self.env, capture_output=True, text=True, timeout=WAIT_SECONDS)

    def assertRun(self, result, code, out="", err=""):
        self.assertEqual((code, out, err), (result.returncode, result.stdout, result.stderr))

    def status(self):
        return self.tool("status").stdout

    def put_stand_in(self):
        target = os.path.join(self.install, "Kelvra")
        shutil.copy(os.path.join(HERE, "kelvra_stub.py"), target)
        os.chmod(target, 0o755)


class Usage(ShellCase):
    def test_usage_and_unknown_commands(self):
        for args in ([], ["Register"], ["frobnicate"], ["Status"]):
            with self.subTest(args=args):
                self.assertRun(self.tool(*args), 1, USAGE)

    def test_status_with_nothing_registered(self):
        self.assertRun(self.tool("status"), 0, "package=no classic=no build=0\n")

    def test_library_exports_only_its_contract_and_links_no_gtk(self):
        library = os.path.join(self.install, "libkelvrashell.so")
        symbols = subprocess.run(["nm", "-D", "--defined-only", library], capture_output=True, text=True)
        self.assertEqual(0, symbols.returncode, symbols.stderr)
        self.assertEqual(["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer",
                          "KelvraShellRegistrationError"],
                         sorted(line.split()[-1] for line in symbols.stdout.splitlines() if line.strip()))
        for name in SHELL_FILES:
            linked = subprocess.run(["ldd", os.path.join(self.install, name)], capture_output=True, text=True)
            self.assertEqual(0, linked.returncode, linked.stderr)
            self.assertNotIn("libgtk", linked.stdout, name)
            self.assertNotIn("not found", linked.stdout, name)

    def test_unregister_with_nothing_registered(self):
        self.assertRun(self.tool("unregister"), 0)
        self.assertFalse(os.path.lexists(self.data))


class PerUser(ShellCase):
    def paths(self):
        return {
            "launcher": os.path.join(self.data, "kelvra", "kelvrashell-launch"),
            "desktop": os.path.join(self.data, "applications", "kelvra-shell.desktop"),
            "dolphin": os.path.join(self.data, "kio", "servicemenus", "kelvra-shell.desktop"),
            "nemo": os.path.join(self.data, "nemo", "actions", "kelvra-shell.nemo_action"),
            "script": os.path.join(self.data, "nautilus", "scripts", "Kelvra"),
        }

    def register(self):
        self.assertRun(self.tool("register"), 0,
                       "Package KelvraShell registered, external location %s/\n" % self.install)

    def test_register_writes_valid_entries(self):
        self.register()
        p = self.paths()
        self.assertEqual(os.path.join(self.install, "kelvrashell-launch"), os.readlink(p["launcher"]))
        check = subprocess.run(["desktop-file-validate", p["desktop"]], capture_output=True, text=True)
        self.assertEqual((0, "", ""), (check.returncode, check.stdout, check.stderr))
        self.assertEqual("package=yes classic=no build=0\n", self.status())

        # The Dolphin service menu: the keys Dolphin reads, and executable as it requires.
        dolphin = configparser.ConfigParser(interpolation=None, strict=True)
        dolphin.optionxform = str
        dolphin.read(p["dolphin"], encoding="utf-8")
        entry = dolphin["Desktop Entry"]
        self.assertEqual("Service", entry["Type"])
        self.assertIn("KonqPopupMenu/Plugin", entry["X-KDE-ServiceTypes"].split(","))
        self.assertIn("all/allfiles", entry["MimeType"].split(";"))
        self.assertIn("kelvra", entry["Actions"].split(";"))
        action = dolphin["Desktop Action kelvra"]
        self.assertTrue(action["Name"])
        self.assertTrue(action["Exec"].endswith(" %F"))
        self.assertTrue(os.access(p["dolphin"], os.X_OK))

        nemo = configparser.ConfigParser(interpolation=None, strict=True)
        nemo.optionxform = str
        nemo.read(p["nemo"], encoding="utf-8")
        self.assertEqual([p["launcher"], "%F"], shlex.split(keyfile_value(nemo["Nemo Action"]["Exec"])))
        self.assertEqual("notnone", nemo["Nemo Action"]["Selection"])

    def test_nautilus_script_hands_relative_names_as_files(self):
        self.register()
        work = os.path.join(self.dir, "work")
        os.mkdir(work)
        log = os.path.join(self.dir, "launch.log")
        env = dict(self.env, KELVRA_SHELL_TEST_LOG=log)
        # Nautilus runs scripts in the current folder with the selected names as arguments.
        result = subprocess.run(["sh", self.paths()["script"], "-x.txt", "a b.txt"], cwd=work, env=env,
                                capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual((0, ""), (result.returncode, result.stderr))
        with open(log) as f:
            self.assertEqual([os.path.join(self.install, "Kelvra"),
                              os.path.join(work, "-x.txt"), os.path.join(work, "a b.txt")],
                             shlex.split(f.read()))

    def test_register_twice_and_unregister_restores_the_folders(self):
        os.makedirs(os.path.join(self.data, "applications"))
        with open(os.path.join(self.data, "applications", "other.desktop"), "w") as f:
            f.write("[Desktop Entry]\n")
        before = snapshot(self.data)
        self.register()
        once = snapshot(self.data)
        self.register()
        self.assertEqual(once, snapshot(self.data))
        self.assertRun(self.tool("unregister"), 0, "Package KelvraShell removed\n")
        self.assertEqual(before, snapshot(self.data))
        self.assertEqual("package=no classic=no build=0\n", self.status())
        self.assertRun(self.tool("unregister"), 0)

    def test_data_folder_made_by_registration_goes_with_it(self):
        self.register()
        self.assertRun(self.tool("unregister"), 0, "Package KelvraShell removed\n")
        self.assertFalse(os.path.lexists(self.data))

    def test_files_the_user_added_are_kept(self):
        self.register()
        mine = os.path.join(self.data, "nemo", "actions", "mine.nemo_action")
        with open(mine, "w") as f:
            f.write("[Nemo Action]\n")
        self.assertRun(self.tool("unregister"), 0, "Package KelvraShell removed\n")
        self.assertEqual({os.path.join(self.data, "nemo"), os.path.join(self.data, "nemo", "actions"), mine},
                         set(snapshot(self.data)))

    def test_files_of_the_users_own_under_our_names_are_never_replaced(self):
        mine = b"#!/bin/sh\n# the user's own\necho mine\n"
        rows = ["launcher", "desktop", "dolphin", "nemo", "script", "marker"]
        for row in rows:
            with self.subTest(row=row):
                self.data = os.path.join(self.dir, "data-" + row)
                self.env["XDG_DATA_HOME"] = self.data
                path = dict(self.paths(), marker=os.path.join(self.data, "kelvra", "shell-registration"))[row]
                os.makedirs(os.path.dirname(path))
                with open(path, "wb") as f:
                    f.write(mine)
                before = snapshot(self.data)
                self.assertRun(self.tool("register"), 2, "",
                               "Package registration failed: 0x80070011 %s: not written by KelvraShellRegister, "
                               "so left as it is; move it away and register again\n" % path)
                self.assertEqual(before, snapshot(self.data))
                self.assertRun(self.tool("unregister"), 0)
                self.assertEqual(before, snapshot(self.data))

    def test_unregister_leaves_a_file_the_user_put_in_place_of_ours(self):
        self.register()
        p = self.paths()
        with open(p["script"], "wb") as f:
            f.write(b"#!/bin/sh\necho my own script\n")
        os.remove(p["launcher"])
        with open(p["launcher"], "wb") as f:
            f.write(b"not a link")
        self.assertRun(self.tool("unregister"), 0, "Package KelvraShell removed\n",
                       "Left in place, not written by KelvraShellRegister: %s\n"
                       "Left in place, not written by KelvraShellRegister: %s\n" % (p["launcher"], p["script"]))
        self.assertEqual({os.path.join(self.data, "nautilus"), os.path.dirname(p["script"]), p["script"],
                          os.path.join(self.data, "kelvra"), p["launcher"]}, set(snapshot(self.data)))
        with open(p["script"], "rb") as f:
            self.assertEqual(b"#!/bin/sh\necho my own script\n", f.read())

    def test_entries_of_an_earlier_unmarked_registration_are_still_ours(self):
        # Registrations made before the files carried their line: the same content without it.
        self.register()
        line = b"# Written by KelvraShellRegister, which replaces and removes this file.\n"
        for name in ("desktop", "dolphin", "nemo", "script"):
            with open(self.paths()[name], "rb") as f:
                content = f.read()
            self.assertEqual(1, content.count(line), name)
            with open(self.paths()[name], "wb") as f:
                f.write(content.replace(line, b""))
        once = snapshot(self.data)
        self.register()
        self.assertNotEqual(once, snapshot(self.data))
        self.assertRun(self.tool("unregister"), 0, "Package KelvraShell removed\n")
        self.assertFalse(os.path.lexists(self.data))

    def test_open_with_entry_never_becomes_the_default_of_a_generic_type(self):
        # A minimal session: no desktop names a default, so xdg-mime falls back to the desktop
        # entries' own types and to the cache update-desktop-database writes (as desktops and
        # packages do). xdg-mime splits its folder list at blanks, hence a plain data folder.
        self.data = os.path.join(self.dir, "plain-data")
        empty = os.path.join(self.dir, "no-system-entries")
        os.mkdir(empty)
        self.env.update(XDG_DATA_HOME=self.data, HOME=self.dir, XDG_CONFIG_HOME=os.path.join(self.dir, "cfg"),
                        XDG_DATA_DIRS=empty, XDG_CONFIG_DIRS=empty)
        for name in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"):
            self.env.pop(name, None)
        generic = ["application/octet-stream", "text/plain", "all/allfiles"]

        def defaults():
            answers = {}
            for mime in generic:
                result = subprocess.run(["xdg-mime", "query", "default", mime], env=self.env,
                                        capture_output=True, text=True, timeout=WAIT_SECONDS)
                answers[mime] = result.stdout.strip()
            return answers

        before = defaults()
        self.register()
        self.assertEqual(before, defaults())
        applications = os.path.join(self.data, "applications")
        cache = subprocess.run(["update-desktop-database", applications], capture_output=True, text=True)
        self.assertEqual(0, cache.returncode, cache.stderr)
        self.assertEqual(before, defaults())
        # GLib's view of the same folders: the entry is offered for Kelvra's own types only.
        for mime in generic:
            offered = subprocess.run(["gio", "mime", mime], env=self.env, capture_output=True, text=True)
            self.assertNotIn("kelvra-shell.desktop", offered.stdout, mime)
        offered = subprocess.run(["gio", "mime", "application/x-kelvra-piece"], env=self.env,
                                 capture_output=True, text=True)
        self.assertIn("kelvra-shell.desktop", offered.stdout)

    def test_glib_offers_the_entry_once_registered_and_no_more_once_removed(self):
        # GLib knows the programs of a type only from the cache update-desktop-database writes in
        # each applications folder: registering and removing refresh it, and a cache that
        # registration made goes with the removal, so the data folder is left as it was found.
        empty = os.path.join(self.dir, "no-system-entries")
        os.mkdir(empty)
        self.env.update(HOME=self.dir, XDG_CONFIG_HOME=os.path.join(self.dir, "cfg"),
                        XDG_DATA_DIRS=empty, XDG_CONFIG_DIRS=empty)
        piece = "application/x-kelvra-piece"
        applications = os.path.join(self.data, "applications")
        other = os.path.join(applications, "other-joiner.desktop")
        cache = os.path.join(applications, "mimeinfo.cache")

        def offered():
            result = subprocess.run(["gio", "mime", piece], env=self.env, capture_output=True, text=True,
                                    timeout=WAIT_SECONDS)
            registered = result.stdout.split("Registered applications:\n")[-1].split("Recommended")[0]
            return sorted(line.strip() for line in registered.split("\n") if line.strip().endswith(".desktop"))

        def put_other_program():
            os.makedirs(applications, exist_ok=True)
            with open(other, "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\nMimeType=" + piece + ";\n")
            made = subprocess.run(["update-desktop-database", applications], capture_output=True, text=True)
            self.assertEqual(0, made.returncode, made.stderr)

        cases = [("no cache before", None, []),
                 ("another program's cache before", put_other_program, ["other-joiner.desktop"])]
        for label, prepare, before in cases:
            with self.subTest(label):
                shutil.rmtree(self.data, ignore_errors=True)
                if prepare:
                    prepare()
                files = snapshot(self.data)
                self.assertEqual(before, offered())
                self.register()
                self.assertEqual(sorted(before + ["kelvra-shell.desktop"]), offered())
                self.assertRun(self.tool("unregister"), 0, "Package KelvraShell removed\n")
                self.assertEqual(before, offered())
                self.assertEqual(files, snapshot(self.data))
        self.assertTrue(os.path.exists(cache), "the cache another program relies on stays")

    def test_registration_without_a_working_cache_tool_still_registers(self):
        # Not installed: nothing to refresh, no failure. Failing: said, and no failure either, as
        # the entries are in place.
        tools = os.path.join(self.dir, "tools")
        os.mkdir(tools)
        failing = os.path.join(tools, "update-desktop-database")
        with open(failing, "w") as f:
            f.write("#!/bin/sh\nexit 3\n")
        os.chmod(failing, 0o755)
        applications = os.path.join(self.data, "applications")
        cases = [("not installed", os.path.join(self.dir, "nothing"), ""),
                 ("failing", tools, "The desktop entry cache was not refreshed: update-desktop-database -q %s "
                                    "failed (exit code 3)\n" % applications)]
        for label, path, said in cases:
            with self.subTest(label):
                env = dict(self.env, PATH=path)
                self.assertRun(self.tool("register", env=env), 0,
                               "Package KelvraShell registered, external location %s/\n" % self.install, said)
                self.assertFalse(os.path.exists(os.path.join(applications, "mimeinfo.cache")))
                self.assertRun(self.tool("unregister", env=env), 0, "Package KelvraShell removed\n", said)
                self.assertFalse(os.path.lexists(self.data))

    def test_entries_left_after_the_program_is_gone_hide_or_say_so(self):
        self.register()
        p = self.paths()
        gone = self.install + " removed"
        os.rename(self.install, gone)
        self.addCleanup(os.rename, gone, self.install)

        # The desktop entry's TryExec names the launcher (what desktop menus test); GLib no longer
        # loads the entry.
        entry = configparser.ConfigParser(interpolation=None, strict=True)
        entry.optionxform = str
        entry.read(p["desktop"], encoding="utf-8")
        self.assertEqual(p["launcher"], keyfile_value(entry["Desktop Entry"]["TryExec"]))
        launched = subprocess.run(["gio", "launch", p["desktop"], os.path.join(self.dir, "a.txt")],
                                  env=self.env, capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertNotEqual(0, launched.returncode)
        self.assertIn("Unable to load application information", launched.stderr)
        check = subprocess.run(["desktop-file-validate", p["desktop"]], capture_output=True, text=True)
        self.assertEqual((0, "", ""), (check.returncode, check.stdout, check.stderr))

        # The Nemo action depends on the launcher, so Nemo shows it only while the launcher is there.
        nemo = configparser.ConfigParser(interpolation=None, strict=True)
        nemo.optionxform = str
        nemo.read(p["nemo"], encoding="utf-8")
        self.assertEqual([p["launcher"], ""], keyfile_value(nemo["Nemo Action"]["Dependencies"]).split(";"))

        # The Nautilus script says what happened, under every shell it may run in, and fails with
        # the launcher's code, not the shell's "not found".
        for shell in ("sh", "dash", "bash"):
            with self.subTest(shell=shell):
                result = subprocess.run([shell, p["script"], "a.txt"], cwd=self.dir, env=self.env,
                                        capture_output=True, text=True, timeout=WAIT_SECONDS)
                self.assertEqual(2, result.returncode, result.stderr)
                self.assertEqual("Kelvra: %s (%s is missing; this script: %s)\n"
                                 % (PROGRAM_GONE, p["launcher"], p["script"]), result.stderr)

    def test_missing_launcher(self):
        os.remove(os.path.join(self.install, "kelvrashell-launch"))
        self.assertRun(self.tool("register"), 2, "",
                       "Package not found: %s/kelvrashell-launch\n" % self.install)
        self.assertFalse(os.path.lexists(self.data))

    def test_unwritable_data_folder_names_the_cause(self):
        with open(os.path.join(self.dir, "plain"), "w"):
            pass
        env = dict(self.env, XDG_DATA_HOME=os.path.join(self.dir, "plain"))
        result = self.tool("register", env=env)
        self.assertEqual(2, result.returncode)
        self.assertEqual("Package registration failed: 0x80070014 %s/kelvra: Not a directory\n"
                         % os.path.join(self.dir, "plain"), result.stderr)


class Classic(ShellCase):
    def setUp(self):
        super().setUp()
        if not os.path.exists(os.path.join(self.install, NAUTILUS_EXTENSION)):
            self.skipTest("the Nautilus extension is not built")

    def link(self):
        return os.path.join(self.ext, NAUTILUS_EXTENSION)

    def test_classic_register_and_switch_to_per_user(self):
        self.assertRun(self.tool("register", "--classic"), 0, "DllRegisterServer done\n")
        self.assertEqual(os.path.join(self.install, NAUTILUS_EXTENSION), os.readlink(self.link()))
        self.assertEqual("package=no classic=yes build=0\n", self.status())
        self.assertRun(self.tool("register", "--classic", "ignored"), 0, "DllRegisterServer done\n")
        # A plain registration replaces the system-wide form.
        self.assertRun(self.tool("register", "--Classic"), 0,
                       "Package KelvraShell registered, external location %s/\n"
                       "DllUnregisterServer done\n" % self.install)
        self.assertFalse(os.path.lexists(self.link()))
        self.assertEqual("package=yes classic=no build=0\n", self.status())
        self.assertRun(self.tool("register", "--classic"), 0, "DllRegisterServer done\n")
        self.assertEqual("package=yes classic=yes build=0\n", self.status())
        self.assertRun(self.tool("unregister"), 0,
                       "Package KelvraShell removed\nDllUnregisterServer done\n")
        self.assertEqual("package=no classic=no build=0\n", self.status())
        self.assertEqual([], os.listdir(self.ext))

    def test_an_extension_registration_did_not_link_is_kept(self):
        with open(self.link(), "wb") as f:
            f.write(b"packaged extension")
        self.assertRun(self.tool("register", "--classic"), 2, "",
                       "DllRegisterServer failed: 0x80040201 (%s: not written by KelvraShellRegister, so left "
                       "as it is; move it away and register again)\n" % self.link())
        self.assertEqual("package=no classic=no build=0\n", self.status())
        self.assertRun(self.tool("unregister"), 0)
        self.assertRun(self.tool("register"), 0,
                       "Package KelvraShell registered, external location %s/\n" % self.install)
        with open(self.link(), "rb") as f:
            self.assertEqual(b"packaged extension", f.read())

    def test_missing_extension_names_the_cause(self):
        os.remove(os.path.join(self.install, NAUTILUS_EXTENSION))
        self.assertRun(self.tool("register", "--classic"), 2, "",
                       "DllRegisterServer failed: 0x80040201 (the Nautilus extension is not beside the "
                       "library (%s/%s: No such file or directory))\n" % (self.install, NAUTILUS_EXTENSION))

    def test_missing_library(self):
        os.remove(os.path.join(self.install, "libkelvrashell.so"))
        result = self.tool("register", "--classic")
        self.assertEqual((2, ""), (result.returncode, result.stdout))
        self.assertTrue(result.stderr.startswith("Cannot load %s/libkelvrashell.so (error " % self.install),
                        result.stderr)

    def test_missing_launcher_still_removes_the_classic_form(self):
        self.assertRun(self.tool("register", "--classic"), 0, "DllRegisterServer done\n")
        os.remove(os.path.join(self.install, "kelvrashell-launch"))
        self.assertRun(self.tool("register"), 2, "DllUnregisterServer done\n",
                       "Package not found: %s/kelvrashell-launch\n" % self.install)
        self.assertFalse(os.path.lexists(self.link()))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_without_root_rights(self):
        for folder in (self.dir, self.install):
            os.chmod(folder, 0o755)
        command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   os.path.join(self.install, "KelvraShellRegister"), "register", "--classic"]
        result = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual((2, ""), (result.returncode, result.stdout))
        self.assertTrue(result.stderr.startswith("DllRegisterServer failed: 0x80040201 (root needed)\n"),
                        result.stderr)
        self.assertEqual([], os.listdir(self.ext))


class Launch(ShellCase):
    def setUp(self):
        super().setUp()
        self.assertEqual(0, self.tool("register").returncode)
        self.desktop = os.path.join(self.data, "applications", "kelvra-shell.desktop")
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)
        self.stub_log = os.path.join(self.dir, "stub.json")
        self.env["KELVRA_STUB_LOG"] = self.stub_log

    def make_files(self, names):
        paths = []
        for name in names:
            path = os.path.join(os.fsencode(self.work), os.fsencode(name))
            with open(path, "wb"):
                pass
            paths.append(path)
        return paths

    def stand_in_record(self):
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(self.stub_log):
            self.assertLess(time.monotonic(), deadline, "the stand-in program was not started")
            time.sleep(0.05)
        with open(self.stub_log) as f:
            record = json.load(f)
        return record["cwd"], [bytes.fromhex(a) for a in record["argv"]]

    def gio_launch(self, paths, env=None):
        return subprocess.run([b"gio", b"launch", os.fsencode(self.desktop), *paths], env=env or self.env,
                              capture_output=True, timeout=WAIT_SECONDS)

    def test_gio_launch_passes_awkward_names_exactly(self):
        self.put_stand_in()
        paths = self.make_files(["a b.txt", 'q"uote.txt', "it's.txt", "-dash.txt", b"\xff\xfe.bin",
                                 "$HOME;`id`.txt"])
        result = self.gio_launch(paths)
        self.assertEqual(0, result.returncode, result.stderr)
        cwd, argv = self.stand_in_record()
        self.assertEqual(self.install, cwd)
        self.assertEqual([os.fsencode(os.path.join(self.install, "Kelvra"))] + paths, argv)

    def test_gio_launch_of_pieces_unites(self):
        log = os.path.join(self.dir, "launch.log")
        paths = self.make_files(["set.001", "set.002"])
        result = self.gio_launch(paths, dict(self.env, KELVRA_SHELL_TEST_LOG=log))
        self.assertEqual(0, result.returncode, result.stderr)
        deadline = time.monotonic() + WAIT_SECONDS
        while not file_ends_with_line(log):
            self.assertLess(time.monotonic(), deadline, "the launcher wrote no test log line")
            time.sleep(0.05)
        with open(log) as f:
            self.assertEqual([os.path.join(self.install, "Kelvra"), "--unite", os.fsdecode(paths[0])],
                             shlex.split(f.read()))
        self.assertFalse(os.path.exists(self.stub_log))

    def launcher(self, *args):
        return subprocess.run([os.path.join(self.install, "kelvrashell-launch"), *args], cwd=self.work,
                              env=self.env, capture_output=True, text=True, timeout=WAIT_SECONDS)

    def test_launcher_exit_codes(self):
        os.mkdir(os.path.join(self.work, "folder"))
        self.make_files(["a.txt"])
        self.assertRun(self.launcher(), 1, "", "Usage: kelvrashell-launch FILE...\n")
        self.assertRun(self.launcher("folder"), 1, "",
                       "kelvrashell-launch: no file to split, unite or open among the arguments\n")
        # No desktop program beside the library: the user is told, the launcher fails.
        self.assertRun(self.launcher("a.txt"), 2, "",
                       "Kelvra: Kelvra was not found next to the shell extension (%s/Kelvra). "
                       "Please reinstall Kelvra.\nkelvrashell-launch: Kelvra was not started (0x80004005)\n"
                       % self.install)
        self.put_stand_in()
        self.assertRun(self.launcher("a.txt", "folder"), 0)
        self.assertEqual((self.install, [os.fsencode(os.path.join(self.install, "Kelvra")),
                                         os.fsencode(os.path.join(self.work, "a.txt"))]),
                         self.stand_in_record())


class Notify(ShellCase):
    """The error the launcher shows, as python3-dbusmock's notification daemon receives it; run on a
    private session bus. Each case renames the install folder."""

    def setUp(self):
        super().setUp()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        self.work = os.path.join(self.dir, "work")
        os.mkdir(self.work)
        with open(os.path.join(self.work, "a.txt"), "wb"):
            pass

    def notification_of_a_failed_start(self, install, parameters):
        """Runs the launcher of the install folder, without the desktop program beside it, with a
        notification daemon of the template's parameters; returns the daemon's log."""
        import dbusmock
        with open(os.path.join(self.dir, "daemon.log"), "w+") as log:
            daemon, _ = dbusmock.DBusTestCase.spawn_server_template("notification_daemon", parameters,
                                                                    stdout=log)
            try:
                result = subprocess.run([os.path.join(install, b"kelvrashell-launch"), b"a.txt"],
                                        cwd=self.work, env=self.env, capture_output=True,
                                        timeout=WAIT_SECONDS)
                self.assertEqual(2, result.returncode, result.stderr)
            finally:
                daemon.terminate()
                daemon.wait()
            log.seek(0)
            return log.read()

    def test_nautilus_script_left_behind_tells_the_user(self):
        # Each way the script has to send a notification, with only the commands named on PATH:
        # both send it from "Kelvra".
        import dbusmock
        self.assertEqual(0, self.tool("register").returncode)
        gone = self.install + " removed"
        os.rename(self.install, gone)
        script = os.path.join(self.data, "nautilus", "scripts", "Kelvra")
        cases = [("gdbus", ["gdbus"]), ("notify-send", ["notify-send", "gdbus"])]
        for label, commands in cases:
            with self.subTest(label):
                path = os.path.join(self.dir, "path-" + label)
                os.mkdir(path)
                for command in commands:
                    found = shutil.which(command)
                    self.assertIsNotNone(found, command)
                    os.symlink(found, os.path.join(path, command))
                env = dict(self.env, PATH=path)
                with open(os.path.join(self.dir, "daemon-%s.log" % label), "w+") as log:
                    daemon, _ = dbusmock.DBusTestCase.spawn_server_template("notification_daemon", {},
                                                                            stdout=log)
                    try:
                        result = subprocess.run(["/bin/sh", script, "a.txt"], cwd=self.work, env=env,
                                                capture_output=True, text=True, timeout=WAIT_SECONDS)
                        self.assertEqual(2, result.returncode, result.stderr)
                    finally:
                        daemon.terminate()
                        daemon.wait()
                    log.seek(0)
                    self.assertRegex(log.read(), r'Notify "Kelvra" 0 "dialog-error" "Kelvra" "%s" \[\] '
                                     r'\{"urgency": 2[,}].* -1' % re.escape(PROGRAM_GONE))

    def test_paths_reach_the_body_as_text(self):
        message = "Kelvra was not found next to the shell extension (%s/Kelvra). Please reinstall Kelvra."
        install = os.fsencode(self.install)
        cases = [
            # The template's default capabilities include "body-markup".
            ("server takes markup", b"inst a&b <b>", {}, xml.sax.saxutils.escape("inst a&b <b>")),
            ("server takes plain text", b"inst a&b <b>", {"capabilities": "body actions"},
             "inst a&b <b>"),
            ("name not UTF-8", b"inst \xff a&b", {}, "inst \ufffd a&amp;b"),
        ]
        for label, name, parameters, shown in cases:
            with self.subTest(label):
                renamed = os.path.join(os.fsencode(self.dir), name)
                os.rename(install, renamed)
                install = renamed
                log = self.notification_of_a_failed_start(install, parameters)
                body = message % os.path.join(self.dir, shown)
                self.assertIn('Notify "Kelvra" 0 "dialog-error" "Kelvra" "%s" [] {"urgency": 2} -1'
                              % body, log)


if __name__ == "__main__":
    BUILT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
