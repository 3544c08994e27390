#!/usr/bin/env python3
"""Process-level tests of the real kelvrac program, judged by outside tools: GNU split, sha256sum,
python's zlib and hashlib, bash running the join script, tmux for a real terminal.

Usage: kelvrac_test.py <path of kelvrac> [unittest arguments, e.g. a test class name]
Each test gets its own folder; the program's temporary copies go to a folder of the test's own
(TMPDIR, with XDG_RUNTIME_DIR removed), so "nothing left behind" can be checked exactly.
"""

import fcntl
import glob
import hashlib
import os
import re
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import (  # noqa: E402
    WAIT_SECONDS, FifoReader, ProcessReading, random_bytes)


KELVRAC = None
MIB = 1048576
# A log an earlier run wrote: the only kind of existing file a log replaces.
EARLIER_LOG = "Kelvra 4.0 command line — 2026-01-02 03:04:05\r\nSource:      old.bin\r\n".encode()
LOG_HEADING = re.compile("Kelvra 4\\.0 command line — [0-9]{4}-[0-9]{2}-[0-9]{2} "
                         "[0-9]{2}:[0-9]{2}:[0-9]{2}\r\n".encode())
NOBODY = 65534


class KelvracCase(ProcessReading, unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kelvrac-test-")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.tmp)
        self.env = dict(os.environ)
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.env.pop("KELVRA_TEST_FREE_BYTES", None)
        self.env["TMPDIR"] = self.tmp
        self.env["KELVRA_CONFIG_DIR"] = os.path.join(self.dir, "config")
        self.env["KELVRA_LANG"] = "en"

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def run_kelvrac(self, *args, stdin=b"", env=None):
        return subprocess.run([KELVRAC, *args], cwd=self.dir, input=stdin, capture_output=True,
                              env=env or self.env, timeout=WAIT_SECONDS)

    def start_kelvrac(self, *args, stdin=subprocess.DEVNULL, env=None):
        return subprocess.Popen([KELVRAC, *args], cwd=self.dir, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=env or self.env)

    def read_file(self, *names):
        with open(self.path(*names), "rb") as f:
            return f.read()

    def assert_tmp_empty(self):
        self.assertEqual(os.listdir(self.tmp), [], "temporary copy left behind")

    def assert_exit(self, result, code):
        self.assertEqual(result.returncode, code,
                         "stdout: %r\nstderr: %r" % (result.stdout, result.stderr))


class Oracles(KelvracCase):
    """Pieces, manifests, logs and scripts checked by tools that nobody here wrote."""

    def assert_same_tree(self, ours, theirs):
        self.assertEqual(sorted(os.listdir(ours)), sorted(os.listdir(theirs)))
        for name in os.listdir(theirs):
            subprocess.run(["cmp", os.path.join(ours, name), os.path.join(theirs, name)],
                           check=True)

    def test_raw_split_matches_gnu_split(self):
        cases = [("exact", 3 * MIB), ("remainder", 3 * MIB + 12345), ("small", 1000)]
        for label, size in cases:
            with self.subTest(label):
                src = self.write("f-" + label, random_bytes(size, size))
                out = self.path("out-" + label)
                ref = self.path("ref-" + label)
                os.mkdir(ref)
                self.assert_exit(self.run_kelvrac(src, "--raw", "--size", "1MB", "-o", out, "-q"), 0)
                subprocess.run(["split", "-b", str(MIB), "-d", "-a", "3", "--numeric-suffixes=1",
                                src, os.path.join(ref, "f-" + label + ".")], check=True)
                self.assert_same_tree(out, ref)

    def test_lines_mode_matches_split_l(self):
        text = b"".join(b"line %d with some text\n" % i for i in range(1, 1051))
        src = self.write("t.txt", text)
        ref = self.path("ref")
        os.mkdir(ref)
        self.assert_exit(self.run_kelvrac(src, "--lines", "100", "-o", self.path("out"), "-q"), 0)
        subprocess.run(["split", "-l", "100", "-d", "-a", "3", "--numeric-suffixes=1",
                        "--additional-suffix=.txt", src, os.path.join(ref, "t_")], check=True)
        self.assert_same_tree(self.path("out"), ref)

    def test_metadata_split_manifest_and_log_checksums(self):
        data = random_bytes(2 * MIB + 777, 7)
        src = self.write("data.bin", data)
        out = self.path("out")
        log = self.path("split.log")
        result = self.run_kelvrac(src, "--size", "1MB", "--manifest", "-o", out, "-l", log, "-q")
        self.assert_exit(result, 0)
        # sha256sum checks the pieces and, beside them, the original.
        shutil.copy(src, out)
        subprocess.run(["sha256sum", "--quiet", "-c", "data.bin.sha256"], cwd=out, check=True)
        raw = self.read_file("split.log")
        self.assertIn(b"\r\n", raw)
        lines = raw.decode("utf-8").split("\r\n")
        written = {}
        for i, line in enumerate(lines):
            m = re.fullmatch(r"  piece (\d+) written: (\S+), (\d+) bytes, CRC32 ([0-9A-F]{8})", line)
            if m:
                sha = re.fullmatch(r"    SHA-256 ([0-9a-f]{64})", lines[i + 1])
                self.assertTrue(sha, lines[i + 1])
                written[m.group(2)] = (int(m.group(3)), m.group(4), sha.group(1))
        pieces = sorted(p for p in os.listdir(out) if p.endswith(".kvd"))
        self.assertEqual(sorted(written), pieces)
        for name in pieces:
            body = self.read_file("out", name)
            size, crc, sha = written[name]
            self.assertEqual(size, len(body), name)
            self.assertEqual(crc, "%08X" % zlib.crc32(body), name)
            self.assertEqual(sha, hashlib.sha256(body).hexdigest(), name)
        whole = subprocess.run(["sha256sum", src], capture_output=True, check=True)
        self.assertIn("  SHA-256 %s  data.bin" % whole.stdout.split()[0].decode(), lines)

    def test_raw_join_script_rebuilds_under_bash(self):
        data = random_bytes(3 * MIB + 5, 3)
        src = self.write("movie.bin", data)
        out = self.path("out")
        self.assert_exit(self.run_kelvrac(src, "--raw", "--size", "1MB", "--join-script", "-o",
                                          out, "-q"), 0)
        subprocess.run(["bash", os.path.join(out, "movie.bin.join.sh")], check=True,
                       capture_output=True)
        self.assertEqual(self.read_file("out", "movie.bin"), data)

    def test_metadata_join_script_rebuilds_with_morvelc(self):
        # The build lays every program out in one folder, as an install does.
        morvelc = os.path.join(os.path.dirname(KELVRAC), "morvelc")
        self.assertTrue(os.access(morvelc, os.X_OK), morvelc)
        data = random_bytes(2 * MIB + 5, 4)
        src = self.write("doc.bin", data)
        out = self.path("out")
        self.assert_exit(self.run_kelvrac(src, "--size", "1MB", "--join-script", "-o", out,
                                          "-q"), 0)
        shutil.copy(morvelc, out)
        subprocess.run(["bash", os.path.join(out, "doc.bin.join.sh")], check=True,
                       capture_output=True)
        self.assertEqual(self.read_file("out", "doc.bin"), data)


class StandardInput(KelvracCase):
    def test_stdin_split_rebuilds_and_leaves_no_copy(self):
        orig = self.path("orig")
        out = self.path("out")
        shell = "head -c 5000000 /dev/urandom | tee %s | %s - --raw --size 1MB -o %s" % (
            orig, KELVRAC, out)
        result = subprocess.run(["bash", "-o", "pipefail", "-c", shell], cwd=self.dir,
                                capture_output=True, env=self.env, timeout=WAIT_SECONDS)
        self.assert_exit(result, 0)
        copy = re.search(rb"standard input \(copied to (\S+)\)", result.stdout)
        self.assertTrue(copy, result.stdout)
        self.assertTrue(copy.group(1).decode().startswith(self.tmp + "/kelvra-stdin-"))
        names = sorted(os.listdir(out))
        self.assertEqual(names, ["stdin.%03d" % n for n in range(1, 6)])
        rebuilt = b"".join(self.read_file("out", n) for n in names)
        self.assertEqual(rebuilt, self.read_file("orig"))
        self.assert_tmp_empty()

    def test_empty_stdin_leaves_no_copy(self):
        for label, dest in [("split", "out"), ("refused", "f")]:
            with self.subTest(label):
                self.write("f", b"a file where a folder should be")
                result = self.run_kelvrac("-", "--size", "1MB", "-o", self.path(dest), stdin=b"")
                self.assertEqual(result.returncode, 0 if label == "split" else 2, result.stderr)
                self.assert_tmp_empty()

    def test_stdin_with_project_is_a_usage_error(self):
        project = self.write("p.kvc", b'{"format": "kelvra-config", "project": {}}')
        result = self.run_kelvrac("-", "-c", project, stdin=b"abc")
        self.assert_exit(result, 5)
        self.assertIn(b"cannot be used with -c or -b", result.stderr)
        self.assert_tmp_empty()


class Questions(KelvracCase):
    """The overwrite question and the worker's questions, answered through a pipe."""

    def setUp(self):
        super().setUp()
        self.data = random_bytes(3 * MIB, 11)
        self.src = self.write("f", self.data)
        self.out = self.path("out")
        self.assert_exit(self.run_kelvrac(self.src, "--raw", "--size", "1MB", "-o", self.out,
                                          "-q"), 0)
        self.first = {n: self.read_file("out", n) for n in os.listdir(self.out)}

    def split_again(self, *extra, stdin=b""):
        return self.run_kelvrac(self.src, "--raw", "--size", "1MB", "-o", self.out, *extra,
                                stdin=stdin)

    def test_answers(self):
        cases = [
            # label, options, reply, exit code, names added, stderr part
            ("rename", ["--overwrite-policy", "ask"], b"R\n", 0, ["(2) f.001", "(2) f.002",
                                                              "(2) f.003"], b""),
            ("overwrite", ["--overwrite-policy", "ask"], b"o\n", 0, [], b""),
            ("skip", ["--overwrite-policy", "ask"], b"S\n", 0, [], b""),
            ("quit", ["--overwrite-policy", "ask"], b"q\n", 4, [], b"Stopped: pieces already exist: f.001"),
            ("end of input", ["--overwrite-policy", "ask"], b"", 4, [], b"Stopped: pieces already exist"),
            ("never ask", ["--overwrite-policy", "ask", "-n"], b"R\n", 3, [], b"f.001"),
            ("default refuses", [], b"R\n", 3, [], b"f.001"),
        ]
        for label, extra, reply, code, added, err in cases:
            with self.subTest(label):
                before = set(os.listdir(self.out))
                result = self.split_again(*extra, stdin=reply)
                self.assert_exit(result, code)
                self.assertIn(err, result.stderr)
                self.assertEqual(sorted(set(os.listdir(self.out)) - before), added)
                for name, body in self.first.items():  # the first set is never damaged
                    self.assertEqual(self.read_file("out", name), body, name)
                if code == 0 and label != "skip":
                    self.assertIn(b"3 pieces of this set already exist in", result.stdout)
                    self.assertIn(b"[O]verwrite, [R]ename, [S]kip, [Q]uit: ", result.stdout)
                if label == "skip":
                    self.assertIn(b"Piece 1: f.001 already exists, left as it is", result.stdout)
                for name in added:
                    os.unlink(os.path.join(self.out, name))

    def test_free_space_question_retry_after_freeing(self):
        data = random_bytes(2 * MIB - 1000, 12)
        src = self.write("g", data)
        dest = self.path("space")
        os.mkdir(dest)
        filler = os.path.join(dest, "filler")
        with open(filler, "wb") as f:
            f.write(b"\0" * 1000000)
        env = dict(self.env, KELVRA_TEST_FREE_BYTES="%s=2100000" % dest)
        proc = self.start_kelvrac(src, "--raw", "--size", "1MB", "-o", dest,
                                  stdin=subprocess.PIPE, env=env)
        seen = self.read_until(proc, b"R to retry after freeing space, Q to stop: ")
        self.assertIn(b"Test hook KELVRA_TEST_FREE_BYTES is set", seen)
        self.assertIn(b"Not enough space on the destination: the next piece needs", seen)
        os.unlink(filler)
        out, err = proc.communicate(b"R\n", timeout=WAIT_SECONDS)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(self.read_file("space", "g.001") + self.read_file("space", "g.002"), data)

    def test_free_space_question_not_asked_without_input(self):
        dest = self.path("space")
        os.mkdir(dest)
        env = dict(self.env, KELVRA_TEST_FREE_BYTES="%s=1500000" % dest)
        result = self.run_kelvrac(self.src, "--raw", "--size", "1MB", "-o", dest, "-l",
                                  self.path("q.log"), env=env)
        self.assert_exit(result, 4)
        self.assertIn(b"Failed (-32003)", result.stderr)
        self.assertEqual(os.listdir(dest), [])  # the pieces of the failed run are taken away
        # stdin at its end reads as Q; with -n the question is only logged
        result = self.run_kelvrac(self.src, "--raw", "--size", "1MB", "-o", dest, "-n", "-l",
                                  self.path("n.log"), env=env)
        self.assert_exit(result, 4)
        self.assertIn(b"Question notEnoughSpace not asked (non-interactive): stopping",
                      self.read_file("n.log"))
        self.assertNotIn(b"R to retry", result.stdout)


class ExitCodes(KelvracCase):
    def test_each_exit_code_from_a_real_run(self):
        src = self.write("f", random_bytes(5000, 5))
        self.write("plain", b"x")
        cases = [
            ("0 split", [src, "--size", "1KB", "-o", self.path("ok")], 0, b""),
            ("0 help", ["--help"], 0, b""),
            ("0 version", ["--version"], 0, b""),
            ("1 source missing", [self.path("missing"), "-o", self.path("o1")], 1,
             b"Source file not readable"),
            ("1 count mode source missing", [self.path("missing"), "--pieces", "3"], 1,
             b"Source file not readable"),
            ("2 destination is a file", [src, "-o", self.path("plain")], 2,
             b"Destination not writable"),
            ("3 refused combination", [src, "--csv", "--pattern", "x"], 3,
             b"--csv cannot be combined with --pattern"),
            ("3 pieces exist", [src, "--size", "1KB", "-o", self.path("ok")], 3, b"disk1.kvd"),
            ("4 stopped at the question", [src, "--size", "1KB", "-o", self.path("ok"),
                                           "--overwrite-policy", "ask"], 4, b"Stopped"),
            ("5 no source", [], 5, b"No source file given"),
            ("5 unknown option", [src, "--bogus"], 5, b"Unknown option: --bogus"),
        ]
        for label, args, code, err in cases:
            with self.subTest(label):
                result = self.run_kelvrac(*args)
                self.assert_exit(result, code)
                self.assertIn(err, result.stderr)
        self.assertFalse(os.path.exists(self.path("o1")))

    def test_project_nesting_limit(self):
        # A project 256 levels deep runs; deeper is a project file that is not valid JSON (exit
        # 3, nothing written), 100000 levels too, never a crash.
        src = self.write("s.bin", random_bytes(3000, 9))
        for depth, code in ((256, 0), (257, 3), (100000, 3)):
            with self.subTest(depth=depth):
                arrays = "[" * (depth - 1) + "]" * (depth - 1)
                project = ('{"format":"kelvra-config","deep":%s,"project":{"pieceSize":1000}}'
                           % arrays)
                self.write("deep.kvc", project.encode())
                out = self.path("out%d" % depth)
                result = self.run_kelvrac(src, "-c", "deep.kvc", "-o", out)
                self.assert_exit(result, code)
                if code == 0:
                    self.assertEqual(sorted(os.listdir(out)), ["disk1.kvd", "disk2.kvd",
                                                               "disk3.kvd", "disk4.kvd"])
                else:
                    self.assertIn(b"Project file deep.kvc is not valid JSON: JSON nested deeper "
                                  b"than 256 levels", result.stderr)
                    self.assertFalse(os.path.exists(out))

    def test_version_and_help_start_with_the_banner(self):
        version = self.run_kelvrac("--version")
        first = version.stdout.decode().splitlines()[0]
        self.assertTrue(first.startswith("Kelvra 4.0 "), first)
        self.assertIn("Settings: " + self.path("config"), version.stdout.decode())
        helped = self.run_kelvrac("--help").stdout.decode().splitlines()
        self.assertEqual(helped[0], first)
        self.assertIn("      4 split failed or stopped, 5 usage / nothing to do", helped)

    def test_check_creates_nothing(self):
        src = self.write("f", random_bytes(5000, 6))
        empty = self.path("empty")
        os.mkdir(empty)
        for label, dest in [("missing folder", self.path("new", "deeper")), ("empty", empty)]:
            with self.subTest(label):
                result = self.run_kelvrac(src, "--size", "1KB", "--manifest", "--check", "-o", dest)
                self.assert_exit(result, 0)
                self.assertIn(b"OK: the settings are valid, no piece written", result.stdout)
        self.assertFalse(os.path.exists(self.path("new")))
        self.assertEqual(os.listdir(empty), [])

    def test_log_file_that_cannot_be_written_keeps_the_exit_code(self):
        src = self.write("f", random_bytes(5000, 8))
        result = self.run_kelvrac(src, "--size", "1KB", "-o", self.path("o"), "-q", "-l",
                                  self.dir)  # a folder: cannot be replaced by a file
        self.assert_exit(result, 0)
        self.assertIn(b"Cannot write the log file", result.stderr)

    def test_quiet_and_silent(self):
        src = self.write("f", random_bytes(5000, 9))
        quiet = self.run_kelvrac(src, "--size", "1KB", "-o", self.path("q"), "-q")
        self.assert_exit(quiet, 0)
        self.assertEqual(quiet.stdout, b"")
        refused = self.run_kelvrac(src, "--size", "1KB", "-o", self.path("q"), "-q")
        self.assertNotEqual(refused.stderr, b"")
        silent = self.run_kelvrac(src, "--size", "1KB", "-o", self.path("q"), "-s")
        self.assert_exit(silent, 3)
        self.assertEqual((silent.stdout, silent.stderr), (b"", b""))


class SeveralSources(KelvracCase):
    def batch(self, *sources):
        text = "[Main]\nMulFiles=1\n[FileList]\n" + "".join(s + "\n" for s in sources)
        return self.write("batch.txt", text.encode())

    def test_clashing_sets_are_refused_before_anything_runs(self):
        os.mkdir(self.path("a"))
        os.mkdir(self.path("b"))
        a = self.write("a/x.bin", random_bytes(3000, 1))
        b = self.write("b/x.bin", random_bytes(3000, 2))
        y = self.write("a/y.bin", random_bytes(3000, 3))
        cases = [
            ("same name, {orf}", [a, b], ["--raw", "--size", "1KB", "-y"], b"would write pieces of the same names"),
            ("same stem, default mask", [a, self.write("a/x.txt", b"t" * 3000)],
             ["--size", "1KB", "--empty-dest"], b"would write pieces of the same names"),
            ("Self-Uniting app", [a, y], ["--size", "1KB", "--morvel", "--mask", "{orf}.{num}"],
             b"would both write the Self-Uniting app"),
        ]
        for label, sources, extra, err in cases:
            with self.subTest(label):
                dest = self.path("d-" + label.replace(" ", "_"))
                result = self.run_kelvrac("no", "-b-i", self.batch(*sources), "-o", dest, *extra)
                self.assert_exit(result, 3)
                self.assertIn(err, result.stderr)
                self.assertFalse(os.path.exists(dest))

    def test_default_mask_splits_into_subfolders(self):
        os.mkdir(self.path("a"))
        x = self.write("a/x.bin", random_bytes(3000, 1))
        y = self.write("a/y.bin", random_bytes(3000, 2))
        dest = self.path("d")
        result = self.run_kelvrac("no", "-b-i", self.batch(x, y), "-o", dest, "--size", "1KB")
        self.assert_exit(result, 0)
        self.assertEqual(sorted(os.listdir(dest)), ["x", "y"])
        self.assertIn(b"\n\nSource:      " + y.encode(), result.stdout)

    def test_batch_without_i_only_checks(self):
        os.mkdir(self.path("a"))
        x = self.write("a/x.bin", random_bytes(3000, 1))
        dest = self.path("d")
        result = self.run_kelvrac("no", "-b", self.batch(x), "-o", dest, "--size", "1KB")
        self.assert_exit(result, 0)
        self.assertIn(b"OK: the settings are valid, no piece written", result.stdout)
        self.assertFalse(os.path.exists(dest))


class Signals(KelvracCase):
    """SIGTERM mid-run: the worker is aborted, its temporary files go, then exit 4."""

    def slow_split_args(self, dest):
        return ["--size", "256KB", "--throttle", "1MB", "-o", dest]

    def test_sigterm_mid_run_leaves_nothing(self):
        for label in ["file", "stdin"]:
            with self.subTest(label):
                src = self.write("src-" + label, random_bytes(3 * MIB, 13))
                dest = self.path("out-" + label)
                if label == "file":
                    proc = self.start_kelvrac(src, *self.slow_split_args(dest))
                else:
                    with open(src, "rb") as source:
                        proc = self.start_kelvrac("-", *self.slow_split_args(dest), stdin=source)
                self.read_until(proc, b"Piece 3:")  # piece 2 is in place
                self.assertNotEqual(os.listdir(dest), [])
                if label == "stdin":
                    copies = glob.glob(os.path.join(self.tmp, "kelvra-stdin-*.tmp"))
                    self.assertEqual(len(copies), 1)
                    self.assertEqual(stat.S_IMODE(os.stat(copies[0]).st_mode), 0o700)
                    copy = os.path.join(copies[0], "stdin")
                    self.assertEqual(stat.S_IMODE(os.stat(copy).st_mode), 0o600)
                proc.send_signal(signal.SIGTERM)
                out, err = proc.communicate(timeout=WAIT_SECONDS)
                self.assertEqual(proc.returncode, 4, err)
                self.assertIn(b"Failed (-32004)", err)
                self.assertEqual(os.listdir(dest), [])
                self.assert_tmp_empty()

    def test_stop_signal_ends_a_log_write_into_a_reader_that_takes_nothing(self):
        """The log goes to a FIFO whose reader never reads (its buffer cut to a page, less than
        the log): the run waits for it only until a stop signal, then ends as stopped, leaving
        no temporary behind."""
        src = self.write("s.bin", random_bytes(200 * 1024, 6))
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        for signum in [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(signal.Signals(signum).name):
                stalled = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # reads nothing
                try:
                    fcntl.fcntl(stalled, fcntl.F_SETPIPE_SZ, 4096)
                    dest = self.path("out-%d" % signum)
                    proc = self.start_kelvrac(src, "--size", "1KB", "-o", dest, "-q",
                                              "--log", fifo)
                    # The state to wait for: the log's first bytes lie in the FIFO.
                    ready, _, _ = select.select([stalled], [], [], WAIT_SECONDS)
                    self.assertTrue(ready, "no log was written")
                    proc.send_signal(signum)
                    try:
                        _, err = proc.communicate(timeout=WAIT_SECONDS)
                    finally:
                        proc.kill()
                        proc.wait()
                finally:
                    os.close(stalled)
                self.assertEqual(proc.returncode, 4, err)
                self.assertIn(b"Cannot write the log file " + fifo.encode(), err)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                left = [n for n in os.listdir(self.dir) + os.listdir(dest)
                        if n.endswith((".tmp", ".kvpart"))]
                self.assertEqual(left, [])
                self.assert_tmp_empty()

    def test_killed_run_leaves_a_temporary_the_next_split_removes(self):
        # SIGKILL gives the program no chance to clean up: the piece being written stays under
        # its temporary name. The next split of the same set removes it, even when that set has
        # fewer pieces and never writes that piece again.
        src = self.write("src", random_bytes(6 * MIB, 14))
        dest = self.path("out")
        proc = self.start_kelvrac(src, "--size", "2MB", "--throttle", "1MB", "-o", dest)
        self.read_until(proc, b"Piece 2:")
        deadline = time.monotonic() + WAIT_SECONDS
        while not glob.glob(os.path.join(dest, "disk3.kvd.kvpart")):
            self.assertGreater(deadline - time.monotonic(), 0, os.listdir(dest))
            time.sleep(0.01)
        proc.kill()
        proc.communicate(timeout=WAIT_SECONDS)
        self.assertIn("disk3.kvd.kvpart", os.listdir(dest))

        result = self.run_kelvrac(src, "--size", "4MB", "-y", "-o", dest)
        self.assert_exit(result, 0)
        self.assertEqual(sorted(os.listdir(dest)), ["disk1.kvd", "disk2.kvd"])
        self.assertIn(b"Temporary piece of an interrupted run removed: disk3.kvd.kvpart",
                      result.stdout + result.stderr)

    def test_second_run_into_the_same_folder_leaves_the_live_temporary(self):
        # Two runs write the same piece names into one folder. The second finds the first's
        # temporary of piece 2 while it is being written: its clean-up leaves it, and it stops
        # at that piece saying why. The first run ends well and the folder holds its set.
        # At 256 KB a second, piece 2 (600 KB) is written for more than two seconds: time
        # enough for the second run to start and come to it on a loaded machine.
        first = self.write("first.bin", random_bytes(3 * MIB // 2, 15))
        second = self.write("second.bin", random_bytes(3 * MIB // 2, 16))
        dest = self.path("out")
        proc = self.start_kelvrac(first, "--size", "600KB", "--throttle", "256KB", "--manifest",
                                  "-y", "-o", dest)
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(os.path.join(dest, "disk2.kvd.kvpart")):
            self.assertGreater(deadline - time.monotonic(), 0)
            time.sleep(0.01)

        result = self.run_kelvrac(second, "--size", "600KB", "-y", "-o", dest)
        self.assert_exit(result, 4)
        self.assertIn(b"Temporary piece of a run still writing left in place: disk2.kvd.kvpart",
                      result.stdout)
        self.assertIn(b"Failed (-32000): Another run is writing the same piece: "
                      + os.path.join(dest, "disk2.kvd").encode(), result.stderr)

        out, err = proc.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(proc.returncode, 0, err)
        self.assertEqual(sorted(os.listdir(dest)),
                         ["disk1.kvd", "disk2.kvd", "disk3.kvd", "first.bin.sha256"])
        shutil.copy(first, dest)
        subprocess.run(["sha256sum", "--quiet", "-c", "first.bin.sha256"], cwd=dest, check=True)

    def test_sigint_while_copying_stdin(self):
        proc = self.start_kelvrac("-", "-o", self.path("out"), stdin=subprocess.PIPE)
        proc.stdin.write(b"x" * 100000)
        proc.stdin.flush()
        deadline = time.monotonic() + WAIT_SECONDS
        while True:  # the copy exists and holds what was written: the copy is under way
            copies = glob.glob(os.path.join(self.tmp, "kelvra-stdin-*.tmp", "stdin"))
            if copies and os.path.getsize(copies[0]) == 100000:
                break
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=WAIT_SECONDS)
        self.assertEqual(proc.returncode, 4, err)
        self.assertIn(b"Standard input could not be copied", err)
        self.assert_tmp_empty()
        self.assertFalse(os.path.exists(self.path("out")))


class Terminal(KelvracCase):
    """A real terminal (tmux): the progress line is rewritten in place and a question is
    answered by typing."""

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True,
                              check=True, env=self.env).stdout.decode()

    def test_progress_line_and_typed_answer(self):
        if shutil.which("tmux") is None:
            self.skipTest("tmux is not installed")
        self.socket = self.path("tmux.sock")
        src = self.write("f", random_bytes(3 * MIB, 21))
        dest = self.path("out")
        self.assert_exit(self.run_kelvrac(src, "--size", "1MB", "-o", dest, "-q"), 0)
        command = "%s f --size 1MB -o out --overwrite-policy ask --throttle 4MB; echo EXIT=$?; read x" % KELVRAC
        self.tmux("new-session", "-d", "-x", "150", "-y", "50", "-c", self.dir, command)
        try:
            self.wait_for_screen("[Q]uit: ")
            self.tmux("send-keys", "R", "Enter")
            screen = self.wait_for_screen("EXIT=")
        finally:
            subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True)
        lines = screen.splitlines()
        self.assertIn("EXIT=0", lines)
        self.assertIn("[O]verwrite, [R]ename, [S]kip, [Q]uit: R", lines)
        progress = [l for l in lines if "% (piece" in l]
        starts = [l for l in lines if re.match(r"Piece \d+: ", l)]
        self.assertGreaterEqual(len(starts), 3)
        # One progress line per stretch between other lines: rewritten in place, not repeated.
        self.assertLessEqual(len(progress), len(starts) + 1)
        self.assertTrue(any(re.fullmatch(r"\s+100 % \(piece 100 %\)", l) for l in progress),
                        progress)
        self.assertTrue(os.path.exists(os.path.join(dest, "(2) disk1.kvd")))

    def wait_for_screen(self, text):
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            screen = self.tmux("capture-pane", "-p", "-J", "-S", "-100")
            if text in screen:
                return screen
            self.assertLess(time.monotonic(), deadline, screen)
            time.sleep(0.05)


class UserPaths(KelvracCase):
    """Paths the user names that already hold something other than a regular file: a device or
    a FIFO receives the log as the shell's ">" would send it, a link is written through, a socket
    is refused, and none of them is ever replaced. Nodes are made in the test's own folder, never
    under /dev."""

    def split_with_log(self, log):
        src = self.write("s.bin", random_bytes(3000, 5))
        return self.run_kelvrac(src, "-o", self.path("o"), "-y", "--log", log)

    def test_log_into_a_device_a_fifo_or_a_link(self):
        if os.geteuid() == 0:
            node = self.path("null")
            subprocess.run(["mknod", node, "c", "1", "3"], check=True)
            os.chmod(node, 0o666)
            self.assert_exit(self.split_with_log(node), 0)
            st = os.lstat(node)
            self.assertTrue(stat.S_ISCHR(st.st_mode))
            self.assertEqual((os.major(st.st_rdev), os.minor(st.st_rdev)), (1, 3))
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o666)

        fifo = self.path("fifo")
        os.mkfifo(fifo)
        reader = FifoReader(fifo)
        self.assert_exit(self.split_with_log(fifo), 0)
        log = reader.result()
        self.assertIn(b"Source:      " + self.path("s.bin").encode() + b"\r\n", log)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

        os.mkdir(self.path("kept"))
        target = self.write("kept/run.log", EARLIER_LOG)
        link = self.path("run.log")
        os.symlink(target, link)
        self.assert_exit(self.split_with_log(link), 0)
        self.assertTrue(os.path.islink(link))
        through = self.read_file("kept", "run.log")
        self.assertIn(b"Source:      " + self.path("s.bin").encode() + b"\r\n", through)
        self.assertEqual(len(through), len(log))  # the same log but for the set's own id
        self.assertEqual(sorted(os.listdir(self.path("kept"))), ["run.log"])

    def test_fifo_under_a_piece_name_is_named_as_the_cause(self):
        """"-y" never replaces a FIFO: the run fails on that piece, and says so rather than
        blaming the folder."""
        src = self.write("s.bin", random_bytes(3000, 5))
        os.mkdir(self.path("o"))
        fifo = self.path("o", "disk2.kvd")
        os.mkfifo(fifo)
        result = self.run_kelvrac(src, "-o", self.path("o"), "--size", "1KB", "-y", "-q")
        self.assert_exit(result, 2)
        self.assertIn(b"Failed (-32002): The piece cannot be renamed: " + fifo.encode() +
                      b".kvpart -> " + fifo.encode() + b"\n", result.stderr)
        self.assertNotIn(b"folder is not available", result.stderr)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertEqual(os.listdir(self.path("o")), ["disk2.kvd"])

    def test_log_to_a_socket_is_refused(self):
        path = self.path("sock")
        server = socket.socket(socket.AF_UNIX)
        server.bind(path)
        try:
            result = self.split_with_log(path)
        finally:
            server.close()
        self.assert_exit(result, 0)  # a log that cannot be written changes no exit code
        self.assertEqual(result.stderr, b"Cannot write the log file " + path.encode() +
                         b": it is a socket, not a file\n")
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))

    def test_the_log_never_takes_a_file_of_the_run_nor_one_that_is_no_log(self):
        """"-l" takes the next free argument, so a slip names the source; a log may also be named
        after a piece, a project or a link to the source. Such a file stays whole: the log is
        refused naming it, and the run ends as it would without a log."""
        data = random_bytes(100000, 11)
        self.write("movie.bin", data)
        self.write("data.csv", b"a,b\n1,2\n")
        self.write("notes.txt", b"my notes\n")
        os.link(self.path("movie.bin"), self.path("hard.bin"))
        os.symlink("movie.bin", self.path("soft.bin"))
        # A log used as a source: its first line is the log's heading.
        self.write("old.log", EARLIER_LOG + b"x" * 3000)
        self.write("p.kvc", b'{"format": "kelvra-config", "project": {"sourceFile": "' +
                   self.path("movie.bin").encode() + b'"}}')
        mine = b"it is a file this run reads or writes"
        strange = b"it exists and is not a log written by this program"
        cases = [
            ("-l takes the source", ["movie.bin", "-l"], 5, "movie.bin", strange),
            ("-l takes a later argument", ["-l", "1000", "data.csv", "-n"], 1, "data.csv",
             strange),
            ("the source", ["movie.bin", "--size", "20KB", "-o", "o1", "--log", "movie.bin"], 0,
             "movie.bin", mine),
            ("a piece", ["movie.bin", "-o", "o2", "--size", "20KB", "--log", "o2/disk1.kvd",
                         "-y"], 0, "o2/disk1.kvd", mine),
            ("a hard link of the source", ["movie.bin", "--size", "20KB", "-o", "o3", "-l",
                                           "hard.bin"], 0, "hard.bin", mine),
            ("a link to the source", ["movie.bin", "--size", "20KB", "-o", "o4", "-l",
                                      "soft.bin"], 0, "soft.bin", mine),
            ("a log as the source", ["old.log", "--size", "1KB", "-o", "o5", "-l", "old.log"], 0,
             "old.log", mine),
            ("the project", ["--project", "p.kvc", "--size", "20KB", "-o", "o6", "--log",
                             "p.kvc"], 0, "p.kvc", mine),
            ("a file that is no log", ["movie.bin", "--size", "20KB", "-o", "o7", "-l",
                                       "notes.txt"], 0, "notes.txt", strange),
        ]
        for label, args, code, log, reason in cases:
            with self.subTest(label):
                before = {name: self.read_file(name) for name in
                          ["movie.bin", "data.csv", "notes.txt", "old.log", "p.kvc"]}
                result = self.run_kelvrac(*args)
                self.assert_exit(result, code)
                self.assertTrue(result.stderr.endswith(
                    b"Cannot write the log file " + log.encode() + b": " + reason + b"\n"),
                    result.stderr)
                for name, content in before.items():
                    self.assertEqual(self.read_file(name), content, name)
        # The piece the log was refused over still starts the set.
        self.assertEqual(self.read_file("o2", "disk1.kvd")[:1000], data[:1000])
        # A descriptor the shell opened on the source ("--log /dev/fd/3 3>>movie.bin").
        with open(self.path("movie.bin"), "ab") as given:
            log = "/dev/fd/%d" % given.fileno()
            result = subprocess.run(
                [KELVRAC, "movie.bin", "--size", "20KB", "-o", "o8", "--log", log], cwd=self.dir,
                capture_output=True, env=self.env, pass_fds=(given.fileno(),),
                timeout=WAIT_SECONDS)
        self.assert_exit(result, 0)
        self.assertTrue(result.stderr.endswith(
            b"Cannot write the log file " + log.encode() + b": " + mine + b"\n"), result.stderr)
        self.assertEqual(self.read_file("movie.bin"), data)

    def test_an_earlier_log_takes_the_new_one_in_place_as_the_shell_would_write_it(self):
        """The file keeps its inode, owner and mode, and a second name of it (a hard link) shows
        the new log as well, as after ">"; an empty file takes a log too."""
        src = self.write("s.bin", random_bytes(3000, 12))
        log = self.write("run.log", EARLIER_LOG)
        empty = self.write("empty.log", b"")
        os.chmod(log, 0o640)
        if os.geteuid() == 0:
            os.chown(log, NOBODY, NOBODY)
        os.link(log, self.path("second-name.log"))
        before = os.stat(log)
        for name in (log, empty):
            with self.subTest(name):
                result = self.run_kelvrac(src, "-o", self.path("o"), "-y", "-q", "--log", name)
                self.assert_exit(result, 0)
                self.assertEqual(result.stderr, b"")
                written = self.read_file(name)
                self.assertRegex(written, LOG_HEADING)
                self.assertIn(b"Source:      " + src.encode() + b"\r\n", written)
        after = os.stat(log)
        self.assertEqual((after.st_ino, after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode)),
                         (before.st_ino, before.st_uid, before.st_gid, 0o640))
        self.assertEqual(self.read_file("second-name.log"), self.read_file("run.log"))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root and setpriv")
    def test_an_ordinary_user_writes_a_log_where_the_shell_could(self):
        """Their own log file in a folder they may not write: ">" would work, so the log does."""
        os.chmod(self.dir, 0o755)
        src = self.write("s.bin", random_bytes(3000, 13))
        os.chmod(src, 0o644)
        os.mkdir(self.path("locked"), 0o755)
        log = self.write("locked/user.log", EARLIER_LOG)
        os.chown(log, NOBODY, NOBODY)
        os.mkdir(self.path("out"))
        os.chown(self.path("out"), NOBODY, NOBODY)
        before = os.stat(log)
        result = subprocess.run(
            ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", KELVRAC,
             src, "-o", self.path("out"), "-q", "-l", log],
            cwd=self.path("out"), capture_output=True, env=self.env, timeout=WAIT_SECONDS)
        self.assert_exit(result, 0)
        self.assertEqual(result.stderr, b"")
        written = self.read_file("locked", "user.log")
        self.assertRegex(written, LOG_HEADING)
        self.assertIn(b"Source:      " + src.encode() + b"\r\n", written)
        self.assertEqual(os.stat(log).st_ino, before.st_ino)
        self.assertEqual(os.listdir(self.path("locked")), ["user.log"])

    def test_the_programs_own_streams_take_the_log_as_the_shell_opened_them(self):
        """A name of standard output or error, or of a descriptor the shell opened, is written
        through that descriptor: after the console's own lines, appended behind ">>", and the
        file behind it is never replaced."""
        src = self.write("s.bin", random_bytes(3000, 14))
        target = self.path("app.log")
        cases = [("/dev/stdout", "ab", "stdout"), ("/proc/self/fd/1", "ab", "stdout"),
                 ("/dev/stdout", "wb", "stdout"), ("/dev/stderr", "ab", "stderr"),
                 ("/dev/fd/%d", "ab", "fd")]
        for name, mode, where in cases:
            with self.subTest(name=name, mode=mode):
                self.write("app.log", b"earlier\n")
                inode = os.stat(target).st_ino
                with open(target, mode) as f:
                    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
                    fds = ()
                    log = name
                    if where == "fd":
                        fds = (f.fileno(),)
                        log = name % f.fileno()
                    else:
                        streams[where] = f
                    result = subprocess.run(
                        [KELVRAC, src, "-o", self.path("o"), "-y", "--log", log], cwd=self.dir,
                        env=self.env, pass_fds=fds, timeout=WAIT_SECONDS, **streams)
                self.assert_exit(result, 0)
                written = self.read_file("app.log")
                self.assertEqual(os.stat(target).st_ino, inode)
                heading = LOG_HEADING.search(written)
                self.assertIsNotNone(heading, written)
                if mode == "ab":
                    self.assertTrue(written.startswith(b"earlier\n"), written)
                if where == "stdout":
                    # The console's lines came first and are still there.
                    self.assertLess(written.index(b"Done: "), heading.start(), written)

    def test_a_nul_in_a_batch_file_refuses_it(self):
        """The system would cut the name at the NUL: small.bin would be split, out created."""
        os.mkdir(self.path("in"))
        self.write("in/small.bin", random_bytes(3000, 6))
        self.write("in/small.bin.secret", b"")
        folder = self.path("in")
        cases = [("Source", b"Source=" + folder.encode() + b"/small.bin\0.secret\n"),
                 ("DestFolder", b"Source=" + folder.encode() + b"/small.bin\nDestFolder=" +
                  folder.encode() + b"/out\0/../../evil\n")]
        for key, line in cases:
            with self.subTest(key):
                job = self.write("job.ini", b"[Main]\n" + line)
                result = self.run_kelvrac("-b", job, "-i", "-n")
                self.assert_exit(result, 3)
                self.assertEqual(result.stderr,
                                 job.encode() + b': "' + key.encode() +
                                 b'" holds a NUL character, which no path or file name can hold\n')
                self.assertEqual(sorted(os.listdir(folder)), ["small.bin", "small.bin.secret"])
                left = sorted(set(os.listdir(self.dir)) - {"config"})
                self.assertEqual(left, ["in", "job.ini", "tmp"])


class Linking(KelvracCase):
    def test_links_no_gui_library(self):
        libraries = subprocess.run(["ldd", KELVRAC], capture_output=True, check=True).stdout
        for name in [b"libgtk", b"libgdk", b"libwebkit", b"libgio", b"libglib"]:
            self.assertNotIn(name, libraries)


if __name__ == "__main__":
    KELVRAC = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
