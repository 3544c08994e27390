#!/usr/bin/env python3
"""Kelvra without a display: console invocations run the command-line mode before anything of
the window is touched, and the window mode says why it cannot start instead of hanging."""
import os, subprocess, sys, tempfile, unittest

KELVRA, MORVELC = sys.argv.pop(1), sys.argv.pop(1)
ENV = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


def run(args, cwd=None):
    return subprocess.run([KELVRA, *args], env=ENV, cwd=cwd, capture_output=True, timeout=120)


class Console(unittest.TestCase):
    def test_help_needs_no_display(self):
        r = run(["--help"])
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertIn(b"--size", r.stdout)

    def test_splits_from_the_command_line(self):
        with tempfile.TemporaryDirectory() as work:
            env_dir = os.path.join(work, "config")
            source = os.path.join(work, "source.bin")
            with open(source, "wb") as f:
                f.write(os.urandom(2_500_000))
            r = subprocess.run([KELVRA, source, "-o", os.path.join(work, "pieces"), "--size", "1MB"],
                               env={**ENV, "KELVRA_CONFIG_DIR": env_dir}, capture_output=True, timeout=120)
            self.assertEqual(0, r.returncode, r.stderr)
            pieces = sorted(os.listdir(os.path.join(work, "pieces")))
            self.assertEqual(3, len([p for p in pieces if p.endswith(".kvd")]), pieces)
            rebuilt = os.path.join(work, "rebuilt.bin")
            j = subprocess.run([MORVELC, os.path.join(work, "pieces", "disk1.kvd"), "-o", rebuilt, "-n"],
                               env=ENV, capture_output=True, timeout=120)
            self.assertEqual(0, j.returncode, j.stderr)
            self.assertEqual(0, subprocess.run(["cmp", source, rebuilt]).returncode)

    def test_window_mode_without_a_display_fails_clearly(self):
        r = run([])
        self.assertNotEqual(0, r.returncode)
        self.assertIn(b"no display", r.stderr)


if __name__ == "__main__":
    unittest.main()
