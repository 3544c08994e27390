#!/usr/bin/python3
"""The Linux shell and theme services against fake desktop services: python3-dbusmock's mock
objects on the tests' own session bus (tests/support/on_private_bus.sh; each call and its
arguments are recorded by the mock), and a fake desktop entry with a recorder script for opening.

Usage: on_private_bus.sh KelvraDesktopServices_test.py <kelvra-desktop-probe> [unittest args]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from urllib.parse import quote

import dbus
import dbusmock

PROBE = None
WAIT_SECONDS = 30
FM = ("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1")
PORTAL = ("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
          "org.freedesktop.portal.Settings")


def probe(*args, env=None):
    done = subprocess.run([PROBE] + list(args), capture_output=True, text=True, env=env,
                          timeout=WAIT_SECONDS)
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


def uri(path):
    return "file://" + quote(path)


class MockCase(dbusmock.DBusTestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvra-desktop-")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.terminate()
            server.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def serve(self, name, path, interface):
        server = self.spawn_server(name, path, interface, stdout=subprocess.DEVNULL)
        self.servers.append(server)
        return dbus.Interface(dbus.SessionBus().get_object(name, path), dbusmock.MOCK_IFACE)

    def touch(self, name, data=b"x"):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


class FileManager(MockCase):
    def setUp(self):
        super().setUp()
        self.fm = self.serve(*FM)
        for method in ("ShowItems", "ShowFolders", "ShowItemProperties"):
            self.fm.AddMethod(FM[2], method, "ass", "", "")

    def calls(self):
        return [(str(c[1]), [str(u) for u in c[2][0]], str(c[2][1])) for c in self.fm.GetCalls()]

    def test_reveal_selects_existing_plain_names_only(self):
        a = self.touch("a b.txt")
        os.mkdir(os.path.join(self.dir, "sub"))
        out = probe("reveal", self.dir, "a b.txt", "x/y", "", "sub", "missing")
        self.assertEqual(out, "opened 1 selected 1")
        self.assertEqual(self.calls(), [("ShowItems", [uri(a)], "")])

    def test_reveal_of_nothing_shows_the_folder_and_a_missing_folder_fails(self):
        self.assertEqual(probe("reveal", self.dir, "missing"), "opened 1 selected 0")
        self.assertEqual(probe("reveal", os.path.join(self.dir, "none"), "a"),
                         "opened 0 selected 0")
        self.assertEqual(self.calls(), [("ShowFolders", [uri(self.dir)], "")])

    def test_reveal_selects_the_first_thousand(self):
        names = ["f%04d" % i for i in range(1500)]
        for name in names:
            self.touch(name)
        self.assertEqual(probe("reveal", self.dir, *names), "opened 1 selected 1000")
        self.assertEqual(self.calls()[0][1],
                         [uri(os.path.join(self.dir, n)) for n in names[:1000]])

    def test_properties_of_files_and_folders(self):
        f = self.touch("p.txt")
        self.assertEqual(probe("supports"), "properties 1")
        self.assertEqual(probe("properties", f, "0"), "shown 1")
        self.assertEqual(probe("properties", self.dir, "0"), "shown 0")
        self.assertEqual(probe("properties", self.dir, "1"), "shown 1")
        self.assertEqual(self.calls(), [("ShowItemProperties", [uri(f)], ""),
                                        ("ShowItemProperties", [uri(self.dir)], "")])


class NoFileManager(MockCase):
    def test_without_a_file_manager_nothing_is_supported(self):
        self.assertEqual(probe("supports"), "properties 0")
        self.assertEqual(probe("properties", self.touch("p"), "0"), "shown 0")


class Portal(MockCase):
    def setUp(self):
        super().setUp()
        self.portal = self.serve(*PORTAL)
        self.portal.AddMethod(PORTAL[2], "ReadOne", "ss", "v",
                              "ret = dbus.UInt32(1, variant_level=1) "
                              "if args == ['org.freedesktop.appearance', 'color-scheme'] else None")

    def emit(self, namespace, value):
        self.portal.EmitSignal(PORTAL[2], "SettingChanged", "ssv",
                               [namespace, "color-scheme", dbus.UInt32(value, variant_level=1)])

    def test_dark_from_the_portal(self):
        self.assertEqual(probe("dark"), "dark 1")
        self.assertEqual([list(map(str, c[1])) for c in self.portal.GetMethodCalls("ReadOne")],
                         [["org.freedesktop.appearance", "color-scheme"]])

    def test_changes_followed_live(self):
        watcher = subprocess.Popen([PROBE, "watch", "2"], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(watcher.stdout.readline().strip(), "watching")
            self.emit("org.other", 0)           # another namespace: ignored
            self.emit("org.freedesktop.appearance", 1)  # no change: nothing said
            self.emit("org.freedesktop.appearance", 0)
            self.emit("org.freedesktop.appearance", 1)
            out, _ = watcher.communicate(timeout=WAIT_SECONDS)
            self.assertEqual(out.split(), ["dark", "0", "dark", "1"])
            self.assertEqual(watcher.returncode, 0)
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()

    def test_a_change_made_as_the_setting_is_read_is_followed(self):
        # The portal answers "dark" and turns light at once, before the watcher has seen a thing.
        self.portal.AddMethod(PORTAL[2], "ReadOne", "ss", "v",
                              "self.EmitSignal('%s', 'SettingChanged', 'ssv', "
                              "['org.freedesktop.appearance', 'color-scheme', "
                              "dbus.UInt32(0, variant_level=1)]); "
                              "ret = dbus.UInt32(1, variant_level=1)" % PORTAL[2])
        watcher = subprocess.Popen([PROBE, "watch", "1"], stdout=subprocess.PIPE, text=True)
        try:
            out, _ = watcher.communicate(timeout=WAIT_SECONDS)
            self.assertEqual(out.split(), ["watching", "dark", "0"])
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()


class GSettingsFallback(MockCase):
    """Without a portal the GNOME setting decides, read and followed through GSettings (its
    key-file back end, so the test owns the stored value)."""

    def setUp(self):
        super().setUp()
        self.keyfile = os.path.join(self.dir, "glib-2.0", "settings", "keyfile")
        os.makedirs(os.path.dirname(self.keyfile))
        self.env = dict(os.environ, XDG_CONFIG_HOME=self.dir, GSETTINGS_BACKEND="keyfile")

    def store(self, scheme):
        with open(self.keyfile + ".part", "w") as f:
            f.write("[org/gnome/desktop/interface]\ncolor-scheme='%s'\n" % scheme)
        os.replace(self.keyfile + ".part", self.keyfile)

    def test_read_and_followed(self):
        self.store("prefer-dark")
        self.assertEqual(probe("dark", env=self.env), "dark 1")
        self.store("default")
        self.assertEqual(probe("dark", env=self.env), "dark 0")
        watcher = subprocess.Popen([PROBE, "watch", "1"], stdout=subprocess.PIPE, text=True,
                                   env=self.env)
        try:
            self.assertEqual(watcher.stdout.readline().strip(), "watching")
            self.store("prefer-dark")
            out, _ = watcher.communicate(timeout=WAIT_SECONDS)
            self.assertEqual(out.split(), ["dark", "1"])
        finally:
            if watcher.poll() is None:
                watcher.kill()
                watcher.wait()


class Opening(MockCase):
    """Opening goes to the default application named in mimeapps.list, never runs the file."""

    def setUp(self):
        super().setUp()
        data = os.path.join(self.dir, "data")
        config = os.path.join(self.dir, "config")
        os.makedirs(os.path.join(data, "applications"))
        os.makedirs(config)
        self.log = os.path.join(self.dir, "recorded.txt")
        recorder = os.path.join(self.dir, "recorder.sh")
        with open(recorder, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "%%s\\n" "$a"; done >> %s.part\n'
                    'mv %s.part %s\n' % (self.log, self.log, self.log))
        os.chmod(recorder, 0o755)
        with open(os.path.join(data, "applications", "recorder.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s %%U\n"
                    "MimeType=text/plain;application/x-shellscript;x-scheme-handler/https;\n"
                    % recorder)
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\ntext/plain=recorder.desktop\n"
                    "application/x-shellscript=recorder.desktop\n"
                    "x-scheme-handler/https=recorder.desktop\n")
        self.env = dict(os.environ, XDG_DATA_HOME=data, XDG_CONFIG_HOME=config)

    def recorded(self):
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(self.log):
            self.assertLess(time.monotonic(), deadline, "the recorder never ran")
            time.sleep(0.05)
        with open(self.log) as f:
            lines = f.read().split()
        os.unlink(self.log)
        return lines

    def test_text_file_goes_to_its_application(self):
        text = self.touch("note.txt", b"hello\n")
        self.assertEqual(probe("open", text, env=self.env), "opened 1")
        self.assertEqual(self.recorded(), [text])  # a local file goes as its path

    def test_an_executable_script_is_handed_over_not_run(self):
        marker = os.path.join(self.dir, "ran")
        script = self.touch("run.sh", ("#!/bin/sh\ntouch %s\n" % marker).encode())
        os.chmod(script, 0o755)
        self.assertEqual(probe("open", script, env=self.env), "opened 1")
        self.assertEqual(self.recorded(), [script])
        self.assertFalse(os.path.exists(marker))

    def test_only_web_and_mail_addresses(self):
        self.assertEqual(probe("url", "https://example.org/x", env=self.env), "opened 1")
        self.assertEqual(self.recorded(), ["https://example.org/x"])
        self.assertEqual(probe("url", "file:///etc/passwd", env=self.env), "opened 0")
        self.assertFalse(os.path.exists(self.log))

    def test_trash_keeps_the_file_in_the_users_trash(self):
        doomed = self.touch("doomed.txt", b"keep me")
        self.assertEqual(probe("trash", doomed, env=self.env), "trashed 1")
        self.assertFalse(os.path.exists(doomed))
        with open(os.path.join(self.env["XDG_DATA_HOME"], "Trash", "files", "doomed.txt"),
                  "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertEqual(probe("trash", doomed, env=self.env), "trashed 0")

    def test_type_label_from_the_mime_database(self):
        text = self.touch("note.txt", b"hello\n")
        self.assertTrue(probe("info", text, env=self.env).lower().startswith("1 plain text"))
        self.assertEqual(probe("info", self.dir, env=self.env), "0")


GROUPS = {"FileManager": [FileManager, NoFileManager], "Portal": [Portal, GSettingsFallback], "Opening": [Opening]}

if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    group = sys.argv.pop(1)
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(case)
                               for case in GROUPS[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
