#!/usr/bin/env python3
"""Process-level tests of the real morvelc program, judged by outside tools: cmp, sha256sum,
bash running the join script that kelvrac writes, util-linux script for a real terminal, head
closing a pipe early, ldd.

Usage: morvelc_test.py <path of morvelc> <path of kelvrac> [unittest arguments, e.g. a class]
Each test gets its own folder. Sets are made by the real splitter: kelvrac and morvelc are copied
into an "app" folder together, so that the splitter finds the joiner beside itself and copies it
next to the pieces as the Self-Uniting app "Morvel".
"""

import filecmp
import hashlib
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import (  # noqa: E402
    WAIT_SECONDS, FifoReader, ProcessReading, random_bytes)


MORVELC = None
KELVRAC = None
SET_FILES = ["Morvel", "Morvel.ini", "data.bin.join.bat", "data.bin.join.sh",
             "disk1.kvd", "disk2.kvd", "disk3.kvd", "disk4.kvd"]


class MorvelcCase(ProcessReading, unittest.TestCase):
    # Four pieces of 1 MiB (the last one shorter); larger than a pipe's buffer, so that a reader
    # that goes away early is always noticed.
    SIZE = 3500000

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvelc-test-")
        self.env = dict(os.environ)
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.env["TMPDIR"] = self.path()
        self.env["KELVRA_CONFIG_DIR"] = self.path("config")
        self.env["KELVRA_LANG"] = "en"
        # The join script looks on the PATH last: only the copy beside the set may answer.
        self.env["PATH"] = "/usr/bin:/bin"

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def make_set(self):
        """Splits data.bin with kelvrac (V4 pieces, Self-Uniting app, join scripts) into "set";
        returns the path of the original."""
        os.makedirs(self.path("app"))
        shutil.copy2(KELVRAC, self.path("app", "kelvrac"))
        shutil.copy2(MORVELC, self.path("app", "morvelc"))
        original = self.path("data.bin")
        with open(original, "wb") as f:
            f.write(random_bytes(self.SIZE, 7))
        result = subprocess.run([self.path("app", "kelvrac"), original, "--size", "1MB",
                                 "--morvel", "--join-script", "-o", self.path("set"), "-n", "-q"],
                                cwd=self.dir, env=self.env, capture_output=True,
                                timeout=WAIT_SECONDS)
        self.assert_exit(result, 0)
        self.assertEqual(sorted(os.listdir(self.path("set"))), SET_FILES)
        return original

    def run_morvelc(self, *args, cwd=None, stdin=b"", program=None, env=None):
        return subprocess.run([program or MORVELC, *args], cwd=cwd or self.path("set"),
                              input=stdin, capture_output=True, env=env or self.env,
                              timeout=WAIT_SECONDS)

    def assert_exit(self, result, code):
        self.assertEqual(result.returncode, code,
                         "stdout: %r\nstderr: %r" % (result.stdout[-3000:], result.stderr[-3000:]))

    def assert_same_file(self, ours, original):
        subprocess.run(["cmp", ours, original], check=True)

    def assert_nothing_new(self, folder=None):
        self.assertEqual(sorted(os.listdir(folder or self.path("set"))), SET_FILES)

    def flip_byte(self, name, offset):
        with open(self.path("set", name), "r+b") as f:
            f.seek(offset)
            byte = f.read(1)[0]
            f.seek(offset)
            f.write(bytes([byte ^ 0x01]))


class RecipientRoad(MorvelcCase):
    """What the recipient of a set does: no Kelvra installed, only the folder that was sent."""

    def received_copy(self):
        self.make_set()
        received = self.path("elsewhere", "received")
        shutil.copytree(self.path("set"), received)  # modes kept, as an archive would
        shutil.rmtree(self.path("app"))
        return received

    def test_app_is_a_copy_of_morvelc(self):
        self.make_set()
        app = self.path("set", "Morvel")
        self.assertTrue(filecmp.cmp(app, MORVELC, shallow=False))
        self.assertEqual(stat.S_IMODE(os.stat(app).st_mode), 0o755)

    def test_join_script_rebuilds_the_file(self):
        received = self.received_copy()
        result = subprocess.run(["bash", "data.bin.join.sh"], cwd=received, env=self.env,
                                capture_output=True, timeout=WAIT_SECONDS)
        self.assert_exit(result, 0)
        self.assert_same_file(os.path.join(received, "data.bin"), self.path("data.bin"))

    def test_description_mode_rebuilds_the_file(self):
        cases = [("named description", ["--ini", "Morvel.ini", "-n"]),
                 ("description beside the app", ["-n"])]
        for label, args in cases:
            with self.subTest(label):
                received = self.received_copy()
                result = self.run_morvelc(*args, cwd=received,
                                          program=os.path.join(received, "Morvel"))
                self.assert_exit(result, 0)
                self.assertIn(b"Restored: " + os.path.join(received, "data.bin").encode(),
                              result.stdout)
                self.assertNotIn(b"Press Enter", result.stdout)
                self.assert_same_file(os.path.join(received, "data.bin"), self.path("data.bin"))
                for name in ["elsewhere", "set"]:
                    shutil.rmtree(self.path(name))
                os.remove(self.path("data.bin"))

    def test_description_mode_existing_output(self):
        received = self.received_copy()
        app = os.path.join(received, "Morvel")
        output = os.path.join(received, "data.bin")
        with open(output, "wb") as f:
            f.write(b"keep me")
        # -n answers the overwrite question with -y's value.
        self.assert_exit(self.run_morvelc("-n", cwd=received, program=app), 4)
        with open(output, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assert_exit(self.run_morvelc("-n", "-y", cwd=received, program=app), 0)
        self.assert_same_file(output, self.path("data.bin"))

    def test_description_mode_prompts(self):
        received = self.received_copy()
        chosen = self.path("chosen")
        # Destination: another folder; start: Enter; close: Enter.
        result = self.run_morvelc(cwd=received, program=os.path.join(received, "Morvel"),
                                  stdin=chosen.encode() + b"\n\n\n")
        self.assert_exit(result, 0)
        self.assertIn(b"Restore data.bin into [" + received.encode() + b"/]", result.stdout)
        self.assertIn(b"Press Enter to unite the pieces... ", result.stdout)
        self.assertIn(b"Press Enter to close... ", result.stdout)
        self.assert_same_file(os.path.join(chosen, "data.bin"), self.path("data.bin"))
        self.assertFalse(os.path.exists(os.path.join(received, "data.bin")))

    def test_description_with_a_piece_is_usage(self):
        self.make_set()
        self.assert_exit(self.run_morvelc("--ini", "Morvel.ini", "disk1.kvd"), 1)


class StandardOutput(MorvelcCase):
    """"-o -": the rebuilt bytes alone on standard output."""

    def test_bytes_match_sha256sum_of_the_original(self):
        original = self.make_set()
        result = self.run_morvelc("disk1.kvd", "-o", "-")
        self.assert_exit(result, 0)
        expected = subprocess.run(["sha256sum", original], capture_output=True,
                                  check=True).stdout.split()[0].decode()
        self.assertEqual(len(result.stdout), self.SIZE)
        self.assertEqual(hashlib.sha256(result.stdout).hexdigest(), expected)
        # The listing and the messages went to standard error; nothing was written beside.
        self.assertIn(b"Format:    kelvra", result.stderr)
        self.assertIn(b"United file written to the standard output", result.stderr)
        self.assert_nothing_new()

    def test_reader_going_away_is_an_output_error(self):
        self.make_set()
        script = '"$1" disk1.kvd -o - | head -c1 >/dev/null; exit "${PIPESTATUS[0]}"'
        result = subprocess.run(["bash", "-c", script, "bash", MORVELC], cwd=self.path("set"),
                                env=self.env, capture_output=True, timeout=WAIT_SECONDS)
        self.assert_exit(result, 4)  # not 128 + SIGPIPE
        self.assertIn(b"Error while writing the output -:", result.stderr)
        self.assert_nothing_new()

    def test_refused_on_a_terminal(self):
        self.make_set()
        command = "'%s' disk1.kvd -o -" % MORVELC
        result = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=self.path("set"),
                                env=self.env, capture_output=True, timeout=WAIT_SECONDS)
        self.assert_exit(result, 1)
        self.assertIn(b"-o -: the standard output is a console; redirect it to a file or a pipe",
                      result.stdout)
        self.assert_nothing_new()


class UserPaths(MorvelcCase):
    """An output the user names that already holds something other than a regular file: a
    device or a FIFO receives the rebuilt bytes as the shell's ">" would send them, with the
    checks still made; a link is written through; a socket is refused; "-y" never means
    "replace a device". Nodes are made in the test's own folder, never under /dev."""

    def test_device_fifo_and_link_outputs(self):
        original = self.make_set()
        if os.geteuid() == 0:
            node = self.path("null")
            subprocess.run(["mknod", node, "c", "1", "3"], check=True)
            os.chmod(node, 0o666)
            result = self.run_morvelc("disk1.kvd", "-o", node, "-y")
            self.assert_exit(result, 0)
            self.assertIn(b"United file written to " + node.encode(), result.stdout)
            st = os.lstat(node)
            self.assertTrue(stat.S_ISCHR(st.st_mode))
            self.assertEqual((os.major(st.st_rdev), os.minor(st.st_rdev)), (1, 3))
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o666)  # no mode given to a device

        # A FIFO with a reader: no "-y" needed, nothing stored is replaced.
        fifo = self.path("fifo")
        os.mkfifo(fifo, 0o600)
        for extra in ([], ["-y"]):
            with self.subTest(extra=extra):
                reader = FifoReader(fifo)
                result = self.run_morvelc("disk1.kvd", "-o", fifo, *extra)
                self.assert_exit(result, 0)
                with open(original, "rb") as f:
                    self.assertEqual(hashlib.sha256(reader.result()).hexdigest(),
                                     hashlib.sha256(f.read()).hexdigest())
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                self.assertEqual(stat.S_IMODE(os.lstat(fifo).st_mode), 0o600)

        # A link: written through to its file, which keeps the link.
        os.mkdir(self.path("kept"))
        target = self.path("kept", "data.bin")
        with open(target, "wb") as f:
            f.write(b"older")
        link = self.path("data-link")
        os.symlink(target, link)
        self.assert_exit(self.run_morvelc("disk1.kvd", "-o", link, "-y"), 0)
        self.assertTrue(os.path.islink(link))
        self.assert_same_file(target, original)
        self.assertEqual(os.listdir(self.path("kept")), ["data.bin"])
        self.assert_nothing_new()

    def test_a_name_of_a_descriptor_it_was_given_is_written_as_the_shell_opened_it(self):
        """"-o /dev/stdout >> f" appends to f, which keeps its earlier content and stays the same
        file; nothing is replaced, so no "-y" is needed. Whether through "/dev/fd/3" opened by
        "3>> f" or through standard output, the rebuilt bytes arrive alone, whole, after the
        earlier content: the console's texts go to standard error, as with "-o -"."""
        original = self.make_set()
        with open(original, "rb") as f:
            data = f.read()
        target = self.path("f")
        cases = [(name, extra) for name in ("/dev/fd/%d", "/dev/stdout", "/proc/self/fd/1")
                 for extra in ([], ["-y"])]
        for name, extra in cases:
            with self.subTest(name=name, extra=extra):
                with open(target, "wb") as f:
                    f.write(b"earlier\n")
                inode = os.stat(target).st_ino
                with open(target, "ab") as f:
                    given = "%d" in name
                    output = name % f.fileno() if given else name
                    result = subprocess.run(
                        [MORVELC, "disk1.kvd", "-o", output, *extra], cwd=self.path("set"),
                        stdout=subprocess.DEVNULL if given else f, stderr=subprocess.PIPE,
                        pass_fds=(f.fileno(),) if given else (), env=self.env,
                        timeout=WAIT_SECONDS)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(target, "rb") as f:
                    written = f.read()
                self.assertEqual(os.stat(target).st_ino, inode)
                self.assertTrue(written == b"earlier\n" + data,
                                "not the earlier content followed by the rebuilt bytes")
        self.assert_nothing_new()

    def test_a_descriptor_given_for_a_piece_is_refused(self):
        """"-o /dev/fd/3 3>> disk2.kvd" would append to a piece of the set it reads."""
        self.make_set()
        piece = self.path("set", "disk2.kvd")
        with open(piece, "rb") as f:
            before = f.read()
        with open(piece, "ab") as given:
            output = "/dev/fd/%d" % given.fileno()
            result = subprocess.run(
                [MORVELC, "disk1.kvd", "-o", output, "-y", "-n"], cwd=self.path("set"),
                capture_output=True, pass_fds=(given.fileno(),), env=self.env,
                timeout=WAIT_SECONDS)
        self.assert_exit(result, 4)
        self.assertIn(b"The output file is one of the pieces: /dev/fd/", result.stderr)
        with open(piece, "rb") as f:
            self.assertTrue(f.read() == before, "the piece changed")
        self.assert_nothing_new()

    def test_fifo_nobody_reads_and_socket_are_refused(self):
        self.make_set()
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        result = self.run_morvelc("disk1.kvd", "-o", fifo, "-y")
        self.assert_exit(result, 4)
        self.assertIn(b"The output file cannot be created: " + fifo.encode() +
                      b" (it is a FIFO that no program reads)", result.stderr)
        path = self.path("sock")
        server = socket.socket(socket.AF_UNIX)
        server.bind(path)
        try:
            result = self.run_morvelc("disk1.kvd", "-o", path, "-y")
        finally:
            server.close()
        self.assert_exit(result, 4)
        self.assertIn(b"The output file cannot be created: " + path.encode() +
                      b" (it is a socket, not a file)", result.stderr)
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assert_nothing_new()


class Questions(MorvelcCase):
    """Missing and damaged pieces asked about on the console, replies read from a pipe."""

    def setUp(self):
        super().setUp()
        self.original = self.make_set()
        shutil.move(self.path("set", "disk3.kvd"), self.path("moved-disk3.kvd"))

    def test_missing_piece_replies(self):
        # (label, reply, exit code, output under its final name)
        cases = [("path of the piece", self.path("moved-disk3.kvd").encode() + b"\n", 0, True),
                 ("skip", b"s\n", 5, True),
                 ("stop", b"q\n", 3, False),
                 ("empty reply", b"\n", 3, False),
                 ("end of input", b"", 3, False)]
        output = self.path("set", "data.bin")
        for label, reply, code, written in cases:
            with self.subTest(label):
                result = self.run_morvelc("disk1.kvd", "-q", stdin=reply)
                self.assert_exit(result, code)
                self.assertIn(b"Piece 3 not found: " + self.path("set", "disk3.kvd").encode(),
                              result.stdout)
                self.assertIn(b"Enter its path, S to skip it, Q to stop: ", result.stdout)
                self.assertEqual(os.path.exists(output), written)
                if code == 0:
                    self.assert_same_file(output, self.original)
                if written:
                    self.assertEqual(os.path.getsize(output), self.SIZE)
                    os.remove(output)
                self.assertEqual(sorted(os.listdir(self.path("set"))),
                                 [n for n in SET_FILES if n != "disk3.kvd"])

    def test_never_ask_stops_without_a_prompt(self):
        result = self.run_morvelc("disk1.kvd", "-n")
        self.assert_exit(result, 3)
        self.assertNotIn(b"Enter its path", result.stdout)
        self.assertIn(b"Piece 3 is missing", result.stderr)
        self.assertFalse(os.path.exists(self.path("set", "data.bin")))

    def test_skip_bad_pieces_goes_on(self):
        result = self.run_morvelc("disk1.kvd", "-k", "-n")
        self.assert_exit(result, 5)
        self.assertNotIn(b"Enter its path", result.stdout)
        self.assertEqual(os.path.getsize(self.path("set", "data.bin")), self.SIZE)

    def test_inspect_lists_missing(self):
        result = self.run_morvelc("disk1.kvd", "-i")
        self.assert_exit(result, 0)
        lines = result.stdout.decode().splitlines()
        self.assertIn("    3  disk3.kvd" + " " * 32 + "MISSING", lines)
        self.assertIn("    2  disk2.kvd" + " " * 32 + "     1048576", lines)
        self.assertIn("Size:      %d" % self.SIZE, lines)
        self.assertFalse(os.path.exists(self.path("set", "data.bin")))

    def test_damaged_piece_replies(self):
        shutil.move(self.path("moved-disk3.kvd"), self.path("set", "disk3.kvd"))
        self.flip_byte("disk2.kvd", 1000)
        output = self.path("set", "data.bin")
        for label, reply, code in [("continue", b"c\n", 5), ("stop", b"\n", 3)]:
            with self.subTest(label):
                result = self.run_morvelc("disk1.kvd", "-q", stdin=reply)
                self.assert_exit(result, code)
                self.assertIn(b"Piece 2 is damaged (CRC mismatch): ", result.stdout)
                self.assertIn(b"C to continue anyway, Q to stop: ", result.stdout)
                self.assertEqual(os.path.exists(output), code == 5)
                if code == 5:
                    os.remove(output)
                self.assert_nothing_new()


class RawSets(MorvelcCase):
    """Plain numbered pieces made by GNU split, checked against a CRC file written here with
    python's zlib."""

    def setUp(self):
        super().setUp()
        self.original = self.path("data.bin")
        self.data = random_bytes(self.SIZE, 11)
        with open(self.original, "wb") as f:
            f.write(self.data)
        os.mkdir(self.path("set"))
        subprocess.run(["split", "-b", "1048576", "-d", "-a", "3", "--numeric-suffixes=1",
                        self.original, self.path("set", "data.bin.")], check=True)

    def write_crc(self, crc):
        name = self.path("%08X.crc" % crc)
        with open(name, "w") as f:
            f.write("filename=data.bin\nsize=%d\ncrc32=%08X\n" % (self.SIZE, crc))
        return name

    def test_rebuilds_gnu_split_pieces(self):
        result = self.run_morvelc("data.bin.002", "-o", self.path("out.bin"), "-q")
        self.assert_exit(result, 0)
        self.assert_same_file(self.path("out.bin"), self.original)

    def test_verify_against_a_crc_file(self):
        crc = zlib.crc32(self.data)
        cases = [("no checksum", [], 0, b"Warning: this set has no checksum"),
                 ("right crc", ["-c", self.write_crc(crc)], 0, b""),
                 ("wrong crc", ["-c", self.write_crc(crc ^ 1)], 5, b"CRC differs")]
        for label, args, code, message in cases:
            with self.subTest(label):
                result = self.run_morvelc("data.bin.001", "-v", *args)
                self.assert_exit(result, code)
                self.assertIn(message, result.stderr)
                self.assertEqual(sorted(os.listdir(self.path("set"))),
                                 ["data.bin.001", "data.bin.002", "data.bin.003", "data.bin.004"])
        self.assert_exit(self.run_morvelc("data.bin.001", "-c", self.path("none.crc")), 2)


class ExitCodes(MorvelcCase):
    """Each exit code once, from the outside; 6 and 7 below in Signals and Resources."""

    def test_codes(self):
        original = self.make_set()
        with open(self.path("set", "notes.txt"), "wb") as f:
            f.write(random_bytes(5000, 3))
        output = self.path("out.bin")
        cases = [
            ("0 rebuilt", ["disk1.kvd", "-o", output, "-q"], 0),
            ("1 buffer 0", ["disk1.kvd", "-b", "0"], 1),
            ("1 buffer 70000", ["disk1.kvd", "-b", "70000"], 1),
            ("1 buffer not a number", ["disk1.kvd", "-b", "x"], 1),
            ("1 unknown option", ["disk1.kvd", "-x"], 1),
            ("1 value missing", ["disk1.kvd", "-o"], 1),
            ("1 --lang without a value", ["disk1.kvd", "--lang"], 1),
            ("1 second piece", ["disk1.kvd", "disk2.kvd"], 1),
            ("1 nothing to join", [], 1),
            ("2 no set", ["notes.txt"], 2),
            ("4 output exists", ["disk1.kvd", "-o", output, "-q"], 4),
        ]
        for label, args, code in cases:
            with self.subTest(label):
                result = self.run_morvelc(*args)
                self.assert_exit(result, code)
                if code == 1:
                    self.assertIn(b"Exit: 0 ok, 1 usage", result.stdout)
        self.assert_same_file(output, original)
        # 3: a missing piece with -n; 5: a damaged piece kept with -k.
        shutil.move(self.path("set", "disk4.kvd"), self.path("disk4.kvd"))
        self.assert_exit(self.run_morvelc("disk1.kvd", "-n", "-q"), 3)
        shutil.move(self.path("disk4.kvd"), self.path("set", "disk4.kvd"))
        self.flip_byte("disk3.kvd", 5)
        result = self.run_morvelc("disk1.kvd", "-k", "-n", "-q")
        self.assert_exit(result, 5)
        self.assertIn(b"The united file does not match the original", result.stderr)

    def test_help_and_version(self):
        version = self.run_morvelc("--version", cwd=self.dir)
        self.assert_exit(version, 0)
        banner = version.stdout.decode().splitlines()
        self.assertEqual(len(banner), 1)
        self.assertTrue(banner[0].startswith("Morvel 4.0 "), banner)
        for flag in ["-h", "--help", "-?"]:
            with self.subTest(flag):
                result = self.run_morvelc(flag, cwd=self.dir)
                self.assert_exit(result, 0)
                lines = result.stdout.decode().splitlines()
                self.assertEqual(lines[0], banner[0])
                self.assertEqual(lines[1], "Morvel 4 — reassembles a piece set")
        usage = self.run_morvelc("-x", cwd=self.dir)
        self.assertEqual(usage.stdout.decode().splitlines()[0],
                         "Morvel 4 — reassembles a piece set")  # no banner after an error
        self.assertIn(b"Unknown option: -x", usage.stderr)


class Signals(MorvelcCase):
    """SIGINT and SIGTERM while a join waits: stopped, exit 6, the temporary output removed."""

    def test_stop_signal_removes_the_temporary_output(self):
        self.make_set()
        self.flip_byte("disk2.kvd", 1000)
        for signum in [signal.SIGTERM, signal.SIGINT]:
            with self.subTest(signal.Signals(signum).name):
                proc = subprocess.Popen([MORVELC, "disk1.kvd", "-q"], cwd=self.path("set"),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=self.env)
                self.read_until(proc, b"C to continue anyway, Q to stop: ")
                # Piece 1 is in the temporary output by now.
                extra = set(os.listdir(self.path("set"))) - set(SET_FILES)
                self.assertEqual(len(extra), 1, extra)
                proc.send_signal(signum)
                _, err = proc.communicate(timeout=WAIT_SECONDS)
                self.assertEqual(proc.returncode, 6, err)
                proc.stdin.close()
                self.assert_nothing_new()


    def test_stop_signal_ends_a_write_into_a_reader_that_takes_nothing(self):
        """The output is a FIFO the user named, or standard output into a pipe, whose reader
        never reads: the join waits for it only until a stop signal, then ends as stopped."""
        self.make_set()
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        for label, args in [("FIFO", ["-o", fifo]), ("standard output", ["-o", "-"])]:
            for signum in [signal.SIGTERM, signal.SIGINT]:
                with self.subTest(label, signal=signal.Signals(signum).name):
                    # A reader of the FIFO that reads nothing; a fresh one for each run, since
                    # one that met the end of a previous run reads as ready at once.
                    stalled = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                    try:
                        proc = subprocess.Popen([MORVELC, "disk1.kvd", *args, "-q"],
                                                cwd=self.path("set"), stdin=subprocess.DEVNULL,
                                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                                env=self.env)
                        # The state to wait for: bytes of the rebuilt file lie in the stream,
                        # which holds far less than the file.
                        waited = stalled if label == "FIFO" else proc.stdout
                        ready, _, _ = select.select([waited], [], [], WAIT_SECONDS)
                        self.assertTrue(ready, "nothing was written")
                        proc.send_signal(signum)
                        try:
                            proc.wait(timeout=WAIT_SECONDS)
                        finally:
                            proc.kill()
                            proc.wait()
                            proc.stdout.close()
                            err = proc.stderr.read()
                            proc.stderr.close()
                    finally:
                        os.close(stalled)
                    self.assertEqual(proc.returncode, 6, err)
                    self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
                    self.assert_nothing_new()


class Resources(MorvelcCase):
    def test_memory_exhaustion_is_other_error(self):
        self.make_set()
        # 64 MiB buffers cannot be had under a 60 MB address-space limit: the exception is
        # caught at the top, reported, and the temporary output is removed.
        script = 'ulimit -v 60000; exec "$1" disk1.kvd -b 65536 -n -q'
        result = subprocess.run(["bash", "-c", script, "bash", MORVELC], cwd=self.path("set"),
                                env=self.env, capture_output=True, timeout=WAIT_SECONDS)
        self.assert_exit(result, 7)
        self.assertIn(b"Error: ", result.stderr)
        self.assert_nothing_new()


class Linking(unittest.TestCase):
    def test_runs_without_desktop_or_cxx_runtime(self):
        libraries = subprocess.run(["ldd", MORVELC], capture_output=True, check=True).stdout
        for name in [b"libstdc++", b"libgcc_s", b"libgtk", b"libgdk", b"libglib", b"libgio",
                     b"libgobject", b"libwebkit"]:
            self.assertNotIn(name, libraries)

    def test_travels_stripped(self):
        # The program is what a split copies beside its pieces: no symbol table, no debug
        # information (readelf lists the sections).
        sections = subprocess.run(["readelf", "-S", "-W", MORVELC], capture_output=True,
                                  check=True).stdout
        self.assertIn(b".text", sections)
        for name in [b".symtab", b".debug_info", b".debug_line"]:
            self.assertNotIn(name, sections)


if __name__ == "__main__":
    MORVELC = os.path.abspath(sys.argv.pop(1))
    KELVRAC = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
