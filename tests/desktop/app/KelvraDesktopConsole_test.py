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

    def test_log_into_a_fifo_or_through_a_link_never_replaces_it(self):
        """The command-line mode's log where the user named a FIFO or a link: the FIFO gets the
        log as the shell's ">" would send it, the link's file gets it, and both stay what they
        were."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                        "support"))
        from process_test_support import FifoReader
        with tempfile.TemporaryDirectory() as work:
            env = {**ENV, "KELVRA_CONFIG_DIR": os.path.join(work, "config")}
            source = os.path.join(work, "s.bin")
            with open(source, "wb") as f:
                f.write(os.urandom(3000))
            fifo = os.path.join(work, "fifo")
            os.mkfifo(fifo)
            os.mkdir(os.path.join(work, "kept"))
            target = os.path.join(work, "kept", "run.log")
            with open(target, "wb") as f:
                # A log of an earlier run: the only kind of existing file a log replaces.
                f.write("Kelvra 4.0 command line — 2026-01-02 03:04:05\r\n".encode())
            link = os.path.join(work, "run.log")
            os.symlink(target, link)
            for log in (fifo, link):
                reader = FifoReader(fifo) if log == fifo else None
                r = subprocess.run([KELVRA, source, "-o", os.path.join(work, "o"), "-y", "--log", log],
                                   env=env, capture_output=True, timeout=120)
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertEqual(b"", r.stderr)
                text = reader.result() if reader else open(target, "rb").read()
                self.assertIn(b"Source:      " + source.encode() + b"\r\n", text)
            self.assertTrue(os.path.islink(link))
            self.assertEqual(["fifo"], [n for n in os.listdir(work) if n.startswith("fifo")])
            self.assertEqual(["run.log"], os.listdir(os.path.join(work, "kept")))

    def test_window_mode_without_a_display_fails_clearly(self):
        r = run([])
        self.assertNotEqual(0, r.returncode)
        self.assertIn(b"no display", r.stderr)


if __name__ == "__main__":
    unittest.main()
