#!/usr/bin/env python3
"""The system methods through kelvra-bridge-stdio, judged by outside tools where there are some:
findmnt and stat -f for the disk figures, python's own reading of the files written.

Usage: KelvraBridgeStdioSystem_test.py <path of kelvra-bridge-stdio> [unittest arguments]
"""

import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import KelvraBridgeStdio_test as stdio  # noqa: E402
from process_test_support import FifoReader  # noqa: E402


class LaunchHost(stdio.Host):
    """A host started with launch arguments, as the desktop program would be."""

    def __init__(self, case, env, args):
        self.case = case
        self.proc = subprocess.Popen([stdio.HOST] + args, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.buffer = b""
        self.messages = []
        self.consumed = 0
        self.next_id = 100


class SystemCase(stdio.BridgeCase):
    def start_with(self, args, **extra_env):
        env = dict(self.env)
        env.update(extra_env)
        host = LaunchHost(self, env, args)
        self.hosts.append(host)
        return host

    def dialogs(self, answers):
        return self.write("dialogs.json", json.dumps(answers).encode())


class System(SystemCase):
    def test_every_method_answers(self):
        """Each of the page's system methods answers once, with a result or its error."""
        text = self.write("t.txt", b"one\r\ntwo\r\n")
        host = self.start(KELVRA_TEST_DIALOGS=self.dialogs([None, None, None, None, None]))
        calls = [
            ("dialog.openFile", {}), ("dialog.pickFolder", {}), ("config.save", {}),
            ("file.saveText", {"content": "x"}), ("config.load", {}),
            ("fs.statFile", {"path": text}), ("shell.openPath", {"path": self.dir}),
            ("shell.revealFiles", {"folder": self.dir, "names": ["t.txt"]}),
            ("file.getInfo", {"path": text}), ("file.detectText", {"path": text}),
            ("shell.openFile", {"path": text}), ("shell.openUrl", {"url": "file:///etc"}),
            ("shell.showProperties", {"path": text}),
            ("shell.showPathProperties", {"path": self.dir}),
            ("shell.showFormatDialog", {"path": self.dir}), ("disk.getInfo", {"path": self.dir}),
            ("system.getCapabilities", {}), ("window.setTheme", {"theme": "dark"}),
            ("window.close", {}), ("window.takeLaunchRequest", {}), ("prefs.get", {"key": "k"}),
            ("prefs.set", {"key": "k", "value": "v"}), ("i18n.catalog", {}),
            ("i18n.languages", {}), ("i18n.setLanguage", {"language": "en"}),
            ("presets.list", {}), ("presets.save", {"content": ""}), ("presets.reset", {}),
            ("presets.reveal", {})]
        for method, params in calls:
            with self.subTest(method=method):
                answer, before = host.request(method, params)
                self.assertEqual(before, [])
                self.assertTrue(("result" in answer) != ("error" in answer), answer)
                if "error" in answer:
                    self.assertNotEqual(answer["error"]["code"], -32601, answer)
        host.close()

    def test_capabilities_and_detection(self):
        host = self.start()
        caps = host.result("system.getCapabilities")
        self.assertEqual(caps["platform"], "linux")
        self.assertEqual(caps["configDir"], self.path("config"))
        self.assertIs(caps["supportsFormatDialog"], False)
        text = self.write("u.txt", "caf\u00e9\n".encode("utf-8") * 3)
        self.assertEqual(host.result("file.detectText", {"path": text}),
                         {"isText": True, "encoding": "utf-8", "bomBytes": 0, "sampleBytes": 18,
                          "lineEnding": "lf", "sampleLines": 3})
        info = host.result("file.getInfo", {"path": text})
        self.assertEqual((info["exists"], info["size"], info["name"], info["extension"]),
                         (True, 18, "u.txt", ".txt"))
        self.assertTrue(info["mtime"].startswith(
            __import__("datetime").datetime.fromtimestamp(os.path.getmtime(text))
            .strftime("%Y-%m-%dT%H:%M:%S")), info)
        self.assertEqual(host.result("file.getInfo", {"path": self.dir}),
                         {"exists": False, "size": 0})
        host.close()

    def test_prefs_compare_and_set_seen_by_a_second_host(self):
        self.folder("config")  # the desktop program's start-up makes it
        first = self.start()
        self.assertEqual(first.result("prefs.set", {"key": "recentSources", "value": "[\"a\"]",
                                                    "ifValue": None}), {"ok": True})
        first.close()
        second = self.start()
        self.assertEqual(second.result("prefs.set", {"key": "recentSources", "value": "[]",
                                                     "ifValue": ""}),
                         {"ok": False, "value": "[\"a\"]"})
        self.assertEqual(second.result("prefs.get", {"key": "recentSources"}), {"value": "[\"a\"]"})
        second.close()
        with open(self.path("config", "kelvra-pref.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["TApplication"]["fmain"]["recentSources"], "[\"a\"]")

    def test_prefs_never_read_through_a_link_planted_in_a_shared_folder(self):
        """Another user planted kelvra-pref.json in a sticky folder everyone may write to, as a
        link to a file of theirs: it reads as no file, and the next save replaces the link with
        a file of ours that holds nothing of theirs."""
        if os.geteuid() != 0:
            self.skipTest("needs root to give files other owners")
        config = self.folder("config")
        os.chmod(config, 0o1777)
        theirs = self.write("theirs.json", b'{"TApplication":{"fmain":{"victim":"true"}}}')
        os.chown(theirs, 4242, -1)
        planted = os.path.join(config, "kelvra-pref.json")
        os.symlink(theirs, planted)
        os.lchown(planted, 4242, -1)
        host = self.start()
        self.assertEqual(host.result("prefs.get", {"key": "victim"}), {"value": None})
        self.assertEqual(host.result("prefs.set", {"key": "k", "value": "v"}), {"ok": True})
        self.assertEqual(host.result("prefs.get", {"key": "victim"}), {"value": None})
        host.close()
        self.assertFalse(os.path.islink(planted))
        with open(planted, encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"TApplication": {"fmain": {"k": "v"}}})
        self.assertEqual(self.read(theirs), b'{"TApplication":{"fmain":{"victim":"true"}}}')

    def test_texts_saved_into_a_fifo_or_through_a_link(self):
        """A text saved where the user chose a FIFO goes into it as the shell's ">" would send
        it; a link is written through; a socket is refused with its reason."""
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        target = self.write("kept/log.txt", b"older")
        link = self.path("log-link.txt")
        os.symlink(target, link)
        sock = self.path("sock")
        server = socket.socket(socket.AF_UNIX)
        server.bind(sock)
        self.addCleanup(server.close)
        host = self.start(KELVRA_TEST_DIALOGS=self.dialogs([fifo, link, sock]))
        reader = FifoReader(fifo)
        self.assertEqual(host.result("file.saveText", {"content": "one\r\n"}), {"path": fifo})
        self.assertEqual(reader.result(), b"one\r\n")
        self.assertEqual(host.result("file.saveText", {"content": "two"}), {"path": link})
        self.assertTrue(os.path.islink(link))
        self.assertEqual(self.read(target), b"two")
        answer, _ = host.request("file.saveText", {"content": "three"})
        self.assertEqual(answer["error"]["message"],
                         "The log could not be written to %s: it is a socket, not a file" % sock)
        host.close()
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(stat.S_ISSOCK(os.lstat(sock).st_mode))
        self.assertEqual(os.listdir(self.path("kept")), ["log.txt"])

    def test_texts_saved_where_the_dialog_said_only(self):
        log = self.path("log.txt")
        host = self.start(KELVRA_TEST_DIALOGS=self.dialogs([log]))
        self.assertEqual(host.result("file.saveText", {"content": "a\r\nb\n\u00e9"}),
                         {"path": log})
        self.assertEqual(self.read(log), "a\r\nb\n\u00e9".encode("utf-8"))
        answer, _ = host.request("file.saveText", {"content": "x", "path": self.path("other.txt")})
        self.assertEqual(answer["error"]["code"], -32602)
        self.assertFalse(os.path.exists(self.path("other.txt")))
        host.close()

    def test_disk_figures_agree_with_findmnt_and_stat(self):
        folder = self.folder("d")
        if subprocess.run(["findmnt", "-n", "--target", folder], capture_output=True).returncode != 0:
            # A chroot whose root is no mount point: the mount table has nothing to compare with.
            self.skipTest("findmnt finds no mount that holds " + folder)
        host = self.start()

        def tool(*args):
            return subprocess.run(args, check=True, capture_output=True, text=True).stdout.strip()

        before = int(tool("stat", "-f", "-c", "%a", folder)) * int(tool("stat", "-f", "-c", "%S", folder))
        info = host.result("disk.getInfo", {"path": folder})
        after = int(tool("stat", "-f", "-c", "%a", folder)) * int(tool("stat", "-f", "-c", "%S", folder))
        self.assertEqual(info["root"], tool("findmnt", "-n", "-o", "TARGET", "--target", folder))
        self.assertEqual(info["filesystem"], tool("findmnt", "-n", "-o", "FSTYPE", "--target", folder))
        self.assertEqual(info["totalBytes"],
                         int(tool("stat", "-f", "-c", "%b", folder)) * int(tool("stat", "-f", "-c", "%S", folder)))
        # Other programs may write meanwhile: the figure lies near the two readings around it.
        slack = 256 << 20
        self.assertTrue(min(before, after) - slack <= info["freeBytes"] <= max(before, after) + slack)
        self.assertIs(info["exists"], True)
        host.close()


class Launch(SystemCase):
    def test_plain_files_then_nothing(self):
        a = self.write("a.txt", b"a")
        b = self.write("b.txt", b"b")
        host = self.start_with([a, "-x", b, self.path("none")])
        self.assertEqual(host.result("window.takeLaunchRequest"),
                         {"action": "split", "paths": [a, b]})
        self.assertEqual(host.result("window.takeLaunchRequest"), {"action": "none", "paths": []})
        host.close()

    def test_shell_list_file_read_and_deleted(self):
        temp = self.folder("tmp")
        a = self.write("a.txt", b"a")
        b = self.write("b.txt", b"b")
        listed = self.write("tmp/kelvra-shell-0000ABCD-0000000000001234.txt",
                            ("%s\r\n%s\r\n\r\n%s\r\n" % (a, self.dir, b)).encode())
        env = {"TMPDIR": temp}
        self.env.pop("XDG_RUNTIME_DIR", None)
        host = self.start_with(["--file-list", listed], **env)
        self.assertEqual(host.result("window.takeLaunchRequest"),
                         {"action": "split", "paths": [a, b]})
        host.close()
        self.assertFalse(os.path.exists(listed))


class UserHost(stdio.Host):
    """The host run by an ordinary user (uid 65534) from a copy in a folder that user cannot write."""

    def __init__(self, case, env, program):
        self.case = case
        self.proc = subprocess.Popen(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env)
        self.buffer = b""
        self.messages = []
        self.consumed = 0
        self.next_id = 100


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
class InstalledPresets(SystemCase):
    """Presets of a package's installation: the program's folder belongs to root, so an ordinary
    user's save goes to their own file in ~/.config/Kelvra, found by the configuration folder's
    rules (no KELVRA_CONFIG_DIR), and a reset removes it again. A real refusal, no fault seam."""

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.program_dir = self.folder("usr-lib-kelvra")
        self.program = os.path.join(self.program_dir, "kelvra-bridge-stdio")
        shutil.copy2(stdio.HOST, self.program)
        self.home = self.folder("home")
        os.chown(self.home, 65534, 65534)
        for name in ("KELVRA_CONFIG_DIR", "APPDATA", "XDG_CONFIG_HOME"):
            self.env.pop(name, None)
        self.env["HOME"] = self.home
        self.user_file = os.path.join(self.home, ".config", "Kelvra", "presets.json")

    def user_host(self):
        host = UserHost(self, self.env, self.program)
        self.hosts.append(host)
        return host

    def test_save_list_reset_of_an_ordinary_user(self):
        host = self.user_host()
        # No file holds the list yet: the built-in one, and no file named or shown.
        builtin = host.result("presets.list")
        self.assertEqual(("", True), (builtin["path"], builtin["builtIn"]))
        self.assertEqual("text-lines", json.loads(builtin["content"])["presets"][0]["id"])
        self.assertEqual({"opened": False, "path": ""}, host.result("presets.reveal"))
        mine = json.dumps({"format": "kelvra-presets", "version": 1,
                           "presets": [{"id": "custom-1", "name": "Mine", "bytes": 7, "category": "custom"}]})
        self.assertEqual({"ok": True, "path": self.user_file}, host.result("presets.save", {"content": mine}))
        self.assertEqual(mine.encode(), self.read(self.user_file))
        self.assertEqual(65534, os.stat(self.user_file).st_uid)
        self.assertEqual({"path": self.user_file, "content": mine}, host.result("presets.list"))
        # This host opens nothing; what matters is the file it was asked to show.
        self.assertEqual({"opened": False, "path": self.user_file}, host.result("presets.reveal"))
        self.assertEqual(["kelvra-bridge-stdio"], os.listdir(self.program_dir))
        reset = host.result("presets.reset")
        self.assertEqual(builtin, reset)
        self.assertFalse(os.path.exists(self.user_file))
        host.close()

    def test_a_save_nobody_can_take_names_the_file(self):
        os.chown(self.home, 0, 0)  # the user's own folder refuses too
        host = self.user_host()
        answer, _ = host.request("presets.save", {"content": "{}"})
        self.assertEqual(-32000, answer["error"]["code"], answer)
        self.assertEqual('Failed to write presets: Unable to create folder "%s": Permission denied'
                         % os.path.dirname(self.user_file), answer["error"]["message"])
        self.assertFalse(os.path.exists(os.path.join(self.home, ".config")))
        host.close()


if __name__ == "__main__":
    stdio.HOST = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
