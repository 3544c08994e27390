"""Whole installations and uninstallations played by xr-host processes over libxrcore64.so.

The installer (xr-host reading its calls from standard input) logs what it creates and puts the
uninstaller in place: a copy of xr-host shipped as "xrremove.dat". The uninstaller is then run as
a user runs it: its first start copies itself to a private temporary folder and starts the copy
with "/u", and the copy removes what the log names. Oracles: the files left on disk, xr-reg,
python -m json.tool."""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

LIBRARY = os.environ["XRCORE_LIBRARY"]
XR_HOST = os.environ["XR_HOST"]
XR_REG = os.environ["XR_REG"]
WAIT_SECONDS = 120  # an upper bound for a run, never a timing assertion


def calls_text(calls):
    return "".join(json.dumps(c) + "\n" for c in calls)


class Installation(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="xrcore-host-")
        self.sfx = os.path.join(self.root, "sfx")
        self.app = os.path.join(self.root, "app")
        self.tmp = os.path.join(self.root, "tmp")
        for folder in (self.sfx, self.tmp):
            os.makedirs(folder)
        shutil.copy(XR_HOST, os.path.join(self.sfx, "xrremove.dat"))
        with open(os.path.join(self.sfx, "xrlng.dat"), "w", encoding="utf-8") as f:
            f.write("[XRLang]\nEnglish\n1033\n#errorunlognotfound=The log is missing\n")
        self.env = dict(os.environ, XR_HOST_LIBRARY=LIBRARY, TMPDIR=self.tmp,
                        KELVRA_REGISTRY_DIR=os.path.join(self.root, "registry"))
        self.env.pop("XR_HOST_SCRIPT", None)

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def host(self, calls):
        """Runs xr-host with the calls on standard input; returns its output lines as objects."""
        done = subprocess.run([XR_HOST], input=calls_text(calls), capture_output=True, text=True,
                              env=self.env, timeout=WAIT_SECONDS)
        self.assertEqual(0, done.returncode, done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def reg(self, *args):
        return subprocess.run([XR_REG] + list(args), capture_output=True, text=True, env=self.env)

    def install(self, title="Demo App", extra=()):
        files = ["a.txt", "bin/tool", "share/doc/readme.md"]
        calls = [
            {"call": "SetVar", "args": ["XRSFXPATH", self.sfx + "/"]},
            {"call": "InitSFX", "args": [0]},
            {"call": "SetVar", "args": ["APPTITLE", title]},
            {"call": "SetVar", "args": ["DESTPATH", self.app]},
            {"call": "SetVar", "args": ["UNINSTFNAME", "%DESTPATH%/uninstall"]},
            {"call": "ManageUninstLog", "args": [0]},
        ]
        for folder in ("", "/bin", "/share", "/share/doc"):
            os.makedirs(self.app + folder, exist_ok=True)
            calls.append({"call": "AddUninstLog", "args": [1, "%DESTPATH%" + folder]})
        for name in files:
            calls.append({"call": "XRWriteDataToFile", "args": ["%DESTPATH%/" + name, name, 1]})
            calls.append({"call": "AddUninstLog", "args": [0, "%DESTPATH%/" + name]})
        self.assertEqual(0, self.reg("add", "HKEY_CURRENT_USER\\Software\\Demo\\Settings",
                                     "--value", "Size", "--data", "3").returncode)
        calls.append({"call": "AddUninstLog", "args": [2, "HKEY_CURRENT_USER\\Software\\Demo\\Settings"]})
        calls.append({"call": "AddUninstLog", "args": [2, "HKEY_CURRENT_USER\\Software\\Demo"]})
        calls.extend(extra)
        calls.append({"call": "ManageUninstLog", "args": [1]})
        results = self.host(calls)
        self.assertEqual(0, results[-1]["result"], results)
        return results

    def tree(self):
        found = []
        for folder, dirs, names in os.walk(self.app):
            for name in dirs + names:
                found.append(os.path.relpath(os.path.join(folder, name), self.app))
        return sorted(found) if os.path.isdir(self.app) else None

    def uninstall(self, title="Demo App"):
        """Runs the installed uninstaller as a user does; returns every output line of both
        processes (the first start and its copy share standard output)."""
        uninstaller = os.path.join(self.app, "uninstall")
        script = os.path.join(self.root, "uninstall.jsonl")
        with open(script, "w", encoding="utf-8") as f:
            f.write(calls_text([
                {"call": "SetVar", "args": ["ARCNAME", uninstaller]},
                {"call": "SetVar", "args": ["APPTITLE", title]},
                {"call": "InitUninstall", "stop_unless": 1},
                {"call": "PerformUninstall", "args": [0]},
                {"call": "PerformUninstall", "args": [1]},
                {"call": "PerformUninstall", "args": [2]},
                {"call": "PerformUninstall", "args": [5]},
                {"call": "CleanupSFX"},
            ]))
        env = dict(self.env, XR_HOST_SCRIPT=script)
        # Output ends when the copy, which holds the same pipe, ends too.
        done = subprocess.run([uninstaller], capture_output=True, text=True, env=env, timeout=WAIT_SECONDS)
        self.assertEqual(0, done.returncode, done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()], done.stderr

    def test_log_is_crlf_text_and_the_uninstaller_is_in_place(self):
        self.install()
        mode = os.stat(os.path.join(self.app, "uninstall")).st_mode
        self.assertTrue(mode & stat.S_IXUSR)
        with open(os.path.join(self.app, "uninstall.log"), "rb") as f:
            log = f.read()
        lines = log.split(b"\r\n")
        self.assertEqual([b"[XRUninst]", b"200000", b"Demo App", b"1033", self.app.encode(),
                          b"#INSTALLSCOPE=%XRINSTALLSCOPE%"], lines[:6])
        self.assertNotIn(b"\n", log.replace(b"\r\n", b""))
        self.assertIn(b"#file\r\n" + self.app.encode() + b"/uninstall.log\r\n", log)
        self.assertFalse(os.path.exists(os.path.join(self.sfx, "xrlng.dat")))  # read once

    def test_uninstall_leaves_exactly_what_the_log_does_not_name(self):
        self.install()
        with open(os.path.join(self.app, "share", "notes.txt"), "w") as f:
            f.write("the user's own file")
        results, stderr = self.uninstall()
        by_pid = {}
        for r in results:
            if "call" in r:
                by_pid.setdefault(r["pid"], []).append(r)
        self.assertEqual(2, len(by_pid), results)
        first, copy = sorted(by_pid.values(), key=lambda rs: len(rs))
        self.assertEqual(0, first[-1]["result"])   # the first start handed over to its copy
        self.assertEqual(1, copy[2]["result"])     # the copy is ready
        deleted = sorted(os.path.relpath(r["path"], self.app) for r in results
                         if r.get("event") == "file" and r["deleted"])
        # The running uninstaller's own file goes too: Linux removes a file that runs.
        self.assertEqual(["a.txt", "bin/tool", "share/doc/readme.md", "uninstall", "uninstall.log"], deleted)
        self.assertEqual(["share", "share/notes.txt"], self.tree())
        self.assertEqual(1, self.reg("query", "HKEY_CURRENT_USER\\Software\\Demo").returncode)
        hive = os.path.join(self.root, "registry", "HKEY_CURRENT_USER.json")
        checked = subprocess.run([sys.executable, "-m", "json.tool", hive], capture_output=True)
        self.assertEqual(0, checked.returncode, checked.stderr)
        # The copy ran from a private folder of its own.
        copies = [name for name in os.listdir(self.tmp) if name.startswith("xru")]
        self.assertTrue(copies)
        for name in copies:
            if os.path.isdir(os.path.join(self.tmp, name)):
                self.assertEqual(0o700, stat.S_IMODE(os.stat(os.path.join(self.tmp, name)).st_mode))

    def test_uninstaller_goes_when_nothing_else_is_left(self):
        self.install()
        results, _ = self.uninstall()
        self.assertIsNone(self.tree())  # the folder went with the uninstaller

    def test_log_of_another_application_is_refused(self):
        self.install(title="Demo App")
        results, stderr = self.uninstall(title="Other")
        self.assertEqual(-5, [r for r in results if r.get("call") == "InitUninstall"][-1]["result"])
        self.assertIn("a.txt", self.tree())

    def test_missing_log_is_reported_in_the_installer_language(self):
        self.install()
        os.remove(os.path.join(self.app, "uninstall.log"))
        results = self.host([
            {"call": "SetVar", "args": ["XRSFXPATH", self.sfx]},
            {"call": "SetVar", "args": ["APPTITLE", "Demo App"]},
            {"call": "SetVar", "args": ["ARCNAME", os.path.join(self.app, "uninstall")]},
            {"call": "InitUninstall"},
        ])
        self.assertEqual(-1, results[-1]["result"])

    def test_previous_installation_is_uninstalled_and_waited_for(self):
        self.install()
        self.assertEqual(0, self.reg("add", "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion"
                                     "\\Uninstall\\Demo", "--value", "UninstallString",
                                     "--data", '"%s" /u' % os.path.join(self.app, "uninstall")).returncode)
        # The earlier uninstaller, started with "/u", plays the copy directly.
        script = os.path.join(self.root, "previous.jsonl")
        with open(script, "w", encoding="utf-8") as f:
            f.write(calls_text([
                {"call": "SetVar", "args": ["APPTITLE", "Demo App"]},
                {"call": "InitUninstall", "stop_unless": 1},
                {"call": "PerformUninstall", "args": [0]},
            ]))
        outcome = subprocess.run(
            [XR_HOST], input=calls_text([
                {"call": "UninstallPrevious", "args": ["Demo", 0, "", 0, "OUTCOME"]},
                {"call": "EvalVar", "args": ["%OUTCOME%"]}]),
            capture_output=True, text=True, env=dict(self.env, XR_HOST_COPY_SCRIPT=script),
            timeout=WAIT_SECONDS)
        lines = [json.loads(line) for line in outcome.stdout.splitlines()]
        self.assertEqual("0", [r for r in lines if r.get("call") == "EvalVar"][-1]["result"], outcome.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.app, "a.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
