#!/usr/bin/env python3
"""Process-level tests of the real Morvel program without a window: "-n -q" joins over sets made
by the real kelvrac, judged by cmp and the exit codes; Morvel copied beside a set by kelvrac's
"--morvel" joins it from its description; without a display the usage box goes to standard error.

Usage: morvel_test.py <path of Morvel> <path of kelvrac> [unittest arguments]
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import WAIT_SECONDS, random_bytes, wait_for_window  # noqa: E402

MORVEL = None
KELVRAC = None


class MorvelCase(unittest.TestCase):
    SIZE = 2500000

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvel-test-")
        self.env = dict(os.environ)
        for name in ["DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"]:
            self.env.pop(name, None)
        self.env["TMPDIR"] = self.path()
        self.env["KELVRA_CONFIG_DIR"] = self.path("config")
        self.env["KELVRA_LANG"] = "en"

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make_set(self, *extra):
        """Splits data.bin into "set" with kelvrac, Morvel beside it as the Self-Uniting app."""
        os.makedirs(self.path("app"))
        shutil.copy2(KELVRAC, self.path("app", "kelvrac"))
        shutil.copy2(MORVEL, self.path("app", "Morvel"))
        with open(self.path("data.bin"), "wb") as f:
            # Large files repeat one random mebibyte: the join reads them the same way.
            block = random_bytes(min(self.SIZE, 1 << 20), 11)
            for offset in range(0, self.SIZE, len(block)):
                f.write(block[:self.SIZE - offset])
        result = subprocess.run([self.path("app", "kelvrac"), self.path("data.bin"), "--size", "1MB",
                                 "-o", self.path("set"), "-n", "-q", *extra],
                                cwd=self.dir, env=self.env, capture_output=True,
                                timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 0, result.stderr)

    def morvel(self, *args, cwd=None, program=None):
        return subprocess.run([program or MORVEL, *args], cwd=cwd or self.dir, env=self.env,
                              capture_output=True, timeout=WAIT_SECONDS)

    def assert_exit(self, result, code):
        self.assertEqual(result.returncode, code,
                         "stdout: %r\nstderr: %r" % (result.stdout[-2000:], result.stderr[-2000:]))

    def assert_same(self, ours):
        subprocess.run(["cmp", ours, self.path("data.bin")], check=True)

    def no_leftovers(self):
        return [n for n in os.listdir(self.path("set")) if n.endswith(".kvpart")]


class Windowless(MorvelCase):
    def test_joins_from_any_piece(self):
        self.make_set()
        for piece in ["disk1.kvd", "disk3.kvd"]:
            with self.subTest(piece):
                out = self.path("out-" + piece)
                result = self.morvel("-n", "-q", self.path("set", piece), "-o", out)
                self.assert_exit(result, 0)
                self.assertEqual(result.stdout, b"")
                self.assert_same(out)

    def test_exit_codes(self):
        self.make_set()
        with open(self.path("exists.bin"), "wb") as f:
            f.write(b"keep me")
        with open(self.path("notes.txt"), "wb") as f:
            f.write(b"not a piece")
        cases = [
            ("existing output", [self.path("set", "disk1.kvd"), "-o", self.path("exists.bin")], 4),
            ("existing output replaced",
             [self.path("set", "disk1.kvd"), "-o", self.path("exists.bin"), "-y"], 0),
            ("not a set", [self.path("notes.txt")], 2),
            ("no such piece", [self.path("set", "nothing.kvd")], 2),
            ("unknown option", ["--bogus", self.path("set", "disk1.kvd")], 1),
            ("two pieces", [self.path("set", "disk1.kvd"), self.path("set", "disk2.kvd")], 1),
        ]
        for label, args, code in cases:
            with self.subTest(label):
                result = self.morvel("-n", "-q", *args)
                self.assert_exit(result, code)
                self.assertEqual(result.stdout, b"")
        self.assert_same(self.path("exists.bin"))

    def test_missing_and_damaged_pieces_stop_on_the_piece(self):
        self.make_set()
        os.rename(self.path("set", "disk2.kvd"), self.path("disk2.away"))
        result = self.morvel("-n", "-q", self.path("set", "disk1.kvd"))
        self.assert_exit(result, 3)
        self.assertFalse(os.path.exists(self.path("set", "data.bin")))
        os.rename(self.path("disk2.away"), self.path("set", "disk2.kvd"))
        with open(self.path("set", "disk2.kvd"), "r+b") as f:
            f.seek(1000)
            byte = f.read(1)[0]
            f.seek(1000)
            f.write(bytes([byte ^ 1]))
        result = self.morvel("-n", "-q", self.path("set", "disk1.kvd"))
        self.assert_exit(result, 3)
        self.assertFalse(os.path.exists(self.path("set", "data.bin")))
        self.assertEqual(self.no_leftovers(), [])

    def test_sigterm_aborts_and_leaves_no_temporary(self):
        self.SIZE = 300 * 1024 * 1024
        self.make_set()
        proc = subprocess.Popen([MORVEL, "-n", "-q", self.path("set", "disk1.kvd")],
                                cwd=self.dir, env=self.env)
        # Wait for the temporary output to appear, then stop the join.
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.no_leftovers() and proc.poll() is None:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(WAIT_SECONDS)
        if code == 0:
            self.skipTest("the join ended before the signal came")
        self.assertEqual(code, 6)
        self.assertEqual(self.no_leftovers(), [])
        self.assertFalse(os.path.exists(self.path("set", "data.bin")))


class Described(MorvelCase):
    def test_app_beside_the_set_joins_from_its_description(self):
        self.make_set("--morvel")
        app = self.path("set", "Morvel")
        self.assertTrue(os.path.exists(self.path("set", "Morvel.ini")))
        self.assertEqual(os.stat(app).st_mode & 0o777, 0o755)
        shutil.rmtree(self.path("app"))
        result = self.morvel("-n", "-q", cwd=self.path("set"), program=app)
        self.assert_exit(result, 0)
        self.assert_same(self.path("set", "data.bin"))

    def test_named_description_with_a_piece_is_a_usage_error(self):
        self.make_set("--morvel")
        result = self.morvel("-n", "-q", "--ini", self.path("set", "Morvel.ini"),
                             self.path("set", "disk1.kvd"))
        self.assert_exit(result, 1)

    def test_unreadable_description(self):
        with open(self.path("broken.ini"), "w") as f:
            f.write("[morvel]\nformat=1\n")
        result = self.morvel("-n", "-q", "--ini", self.path("broken.ini"))
        self.assert_exit(result, 2)
        self.assertIn(b"Not a Self-Uniting description", result.stderr)


class NoDisplay(MorvelCase):
    def test_usage_box_goes_to_standard_error(self):
        result = self.morvel("--bogus")
        self.assert_exit(result, 1)
        self.assertTrue(result.stderr.startswith(b"Unknown option: --bogus\n\nMorvel 4 "),
                        result.stderr)
        self.assertIn(b"6 aborted, 7 other error", result.stderr)
        result = self.morvel("--help")
        self.assert_exit(result, 0)
        self.assertIn(b"-q  with -n: no window at all", result.stderr)

    def test_quiet_usage_error_prints_no_box(self):
        result = self.morvel("-n", "-q", "--bogus")
        self.assert_exit(result, 1)
        self.assertEqual(result.stderr, b"")

    def test_self_uniting_without_display_says_what_happened(self):
        self.make_set("--morvel")
        app = self.path("set", "Morvel")
        result = self.morvel(cwd=self.path("set"), program=app)
        self.assert_exit(result, 0)
        self.assert_same(self.path("set", "data.bin"))
        self.assertIn(b"no display", result.stderr)
        self.assertIn(b"Restored: " + self.path("set", "data.bin").encode(), result.stderr)
        # Again: the output exists, nobody can be asked, and it stays as it is.
        with open(self.path("set", "data.bin"), "wb") as f:
            f.write(b"keep me")
        result = self.morvel(cwd=self.path("set"), program=app)
        self.assert_exit(result, 4)
        self.assertIn(b"no display", result.stderr)
        self.assertIn(b"Nothing was written.", result.stderr)
        with open(self.path("set", "data.bin"), "rb") as f:
            self.assertEqual(f.read(), b"keep me")

    def test_join_window_without_display_fails_clearly(self):
        result = self.morvel(self.path("piece.001"))
        self.assert_exit(result, 7)
        self.assertIn(b"no display", result.stderr)


class Windows(MorvelCase):
    """The real windows with "-n": the join starts by itself and the window closes at its end.
    Needs a display (run under xvfb-run -a)."""

    def setUp(self):
        super().setUp()
        if not os.environ.get("DISPLAY"):
            self.skipTest("no display")
        self.env["DISPLAY"] = os.environ["DISPLAY"]

    def test_join_window_with_never_ask(self):
        self.make_set()
        result = self.morvel(self.path("set", "disk2.kvd"), "-n", "-o", self.path("out", "x.bin"))
        self.assert_exit(result, 0)
        self.assert_same(self.path("out", "x.bin"))
        result = self.morvel(self.path("set", "disk2.kvd"), "-n", "-o", self.path("out", "x.bin"))
        self.assert_exit(result, 4)  # exists, and "-n" asks nothing

    def keys(self, window, *keys):
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=WAIT_SECONDS)
        subprocess.run(["xdotool", "key", "--delay", "20", *keys], check=True, timeout=WAIT_SECONDS)

    def wait_for_file(self, path, proc):
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(path):
            self.assertIsNone(proc.poll(), "Morvel ended before %s appeared" % path)
            self.assertLess(time.monotonic(), deadline, "%s never appeared" % path)
            time.sleep(0.02)

    def close_with_escape(self, window, proc):
        """Escape closes the window once its join has ended. The file is in place a moment
        before the window has the worker's last word, and the window ignores Escape while a join
        runs, so Escape goes again each second until the window has gone."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            # The window may go between two presses: a press that finds none does not count.
            subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Escape"],
                           capture_output=True, timeout=WAIT_SECONDS)
            try:
                return proc.wait(1)
            except subprocess.TimeoutExpired:
                self.assertLess(time.monotonic(), deadline, "Escape never closed the window")

    def test_enter_in_a_field_presses_the_default_button(self):
        """Keyboard only: move to a field, type, Enter. The window's default button (Unite in the
        join window, Start in the Self-Uniting window) restores the file where the typed text
        says; a wrong count of keys types it elsewhere, and no such file appears. Escape then
        closes the window."""
        self.make_set("--morvel")
        os.makedirs(self.path("elsewhere"))
        cases = [
            # The piece field has the focus at first; the set listing takes none: the piece's
            # Browse button, the folder, its Browse button, the name.
            ("join window, file name", [MORVEL, self.path("set", "disk1.kvd")], ["Tab"] * 4,
             "renamed.bin", self.path("set", "renamed.bin")),
            # Start has the focus: back over About and the folder's Browse button to the folder.
            ("Self-Uniting window, destination", [self.path("set", "Morvel")], ["shift+Tab"] * 3,
             self.path("elsewhere"), self.path("elsewhere", "data.bin")),
        ]
        for label, command, keys, text, output in cases:
            with self.subTest(label):
                proc = subprocess.Popen(command, cwd=self.path("set"), env=self.env,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                try:
                    window = wait_for_window("^Morvel 4$", proc)
                    self.keys(window, *keys)
                    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True,
                                   timeout=WAIT_SECONDS)
                    self.keys(window, "Return")
                    self.wait_for_file(output, proc)
                    self.assert_same(output)
                    self.assertEqual(self.close_with_escape(window, proc), 0)
                finally:
                    if proc.poll() is None:
                        proc.kill()
                        proc.wait()
                    proc.stdout.close()
        self.assertFalse(os.path.exists(self.path("set", "data.bin")))

    def test_sigterm_during_the_join_window_aborts(self):
        self.SIZE = 300 * 1024 * 1024
        self.make_set()
        proc = subprocess.Popen([MORVEL, self.path("set", "disk1.kvd"), "-n"], cwd=self.dir,
                                env=self.env)
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.no_leftovers() and proc.poll() is None:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        proc.send_signal(signal.SIGTERM)
        code = proc.wait(WAIT_SECONDS)
        if code == 0:
            self.skipTest("the join ended before the signal came")
        self.assertEqual(code, 6)
        self.assertEqual(self.no_leftovers(), [])
        self.assertFalse(os.path.exists(self.path("set", "data.bin")))

    def test_self_uniting_window_with_never_ask(self):
        self.make_set("--morvel")
        app = self.path("set", "Morvel")
        result = self.morvel("-n", cwd=self.path("set"), program=app)
        self.assert_exit(result, 0)
        self.assert_same(self.path("set", "data.bin"))

    def test_self_uniting_window_goes_while_the_opened_app_runs(self):
        """openAfter and waitForEnd: the window is really off screen while the application that
        opened the rebuilt file runs (the wait runs the main loop), and the run ends with it."""
        self.make_set("--morvel")
        app = self.path("set", "Morvel")
        with open(self.path("set", "Morvel.ini")) as f:
            text = f.read()
        for key in ["openAfter", "waitForEnd", "autoStart", "autoClose"]:
            text = text.replace("\n%s=0\n" % key, "\n%s=1\n" % key)
        with open(self.path("set", "Morvel.ini"), "w") as f:
            f.write(text)
        # The desktop's default application for the rebuilt file: says it started, then runs
        # until the test releases it.
        started, release = self.path("started"), self.path("release")
        opener = self.path("opener.sh")
        with open(opener, "w") as f:
            f.write("#!/bin/sh\n: > '%s'\nwhile [ ! -e '%s' ] && [ -d '%s' ]; do sleep 0.05; done\n"
                    % (started, release, self.dir))
        os.chmod(opener, 0o755)
        os.makedirs(self.path("xdg-data", "applications"))
        with open(self.path("xdg-data", "applications", "kelvra-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test opener\nExec=%s %%f\n"
                    "MimeType=application/octet-stream;\n" % opener)
        os.makedirs(self.path("xdg-config"))
        with open(self.path("xdg-config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\napplication/octet-stream=kelvra-test-opener.desktop\n")
        self.env["XDG_DATA_HOME"] = self.path("xdg-data")
        self.env["XDG_CONFIG_HOME"] = self.path("xdg-config")

        proc = subprocess.Popen([app], cwd=self.path("set"), env=self.env)
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            while not os.path.exists(started):
                self.assertIsNone(proc.poll(), "Morvel ended before the app was opened")
                self.assertLess(time.monotonic(), deadline, "the app was never opened")
                time.sleep(0.02)
            self.assert_same(self.path("set", "data.bin"))
            windows = subprocess.run(["xdotool", "search", "--name", "^Morvel 4$"],
                                     capture_output=True, text=True).stdout.split()
            self.assertTrue(windows, "no Morvel window at all")
            # The window may still be going: give the loop a moment, then it must be off screen.
            states = []
            while time.monotonic() < deadline:
                states = [subprocess.run(["xwininfo", "-id", w], capture_output=True,
                                         text=True).stdout for w in windows]
                if not any("IsViewable" in state for state in states):
                    break
                time.sleep(0.05)
            self.assertFalse(any("IsViewable" in state for state in states),
                             "the window stays on screen while the opened app runs")
            self.assertIsNone(proc.poll(), "Morvel did not wait for the app")
        finally:
            with open(release, "w"):
                pass
            try:
                code = proc.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait()
        self.assertEqual(code, 0)
        self.assert_same(self.path("set", "data.bin"))


if __name__ == "__main__":
    MORVEL = os.path.abspath(sys.argv.pop(1))
    KELVRAC = os.path.abspath(sys.argv.pop(1))
    unittest.main()
