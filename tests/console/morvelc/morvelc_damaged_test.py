#!/usr/bin/env python3
"""Damaged and incomplete sets given to the real morvelc with "-n": a Kelvra set whose given
piece lost its metadata is never joined as raw data, a raw join never hides a missing piece, and
raw sets named as GNU split, 7-Zip and HJSplit name them still join from any piece. The oracle is
the original file (cmp) or the absence of any output; sets come from the real kelvrac, GNU split
and python3 struct (the older formats, from their published byte tables).

Usage: morvelc_damaged_test.py <morvelc> <kelvrac> [unittest arguments, e.g. a class]
The class Mutations is the bounded, seeded mutation run (CTest label slow).
"""

import ctypes
import os
import random
import resource
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from process_test_support import WAIT_SECONDS, random_bytes  # noqa: E402

MORVELC = None
KELVRAC = None

# Exit codes of morvelc.
OK, SET_UNREADABLE, STOPPED_ON_PIECE, OUTPUT_PROBLEM, RESULT_DIFFERS = 0, 2, 3, 4, 5

# The most a set description may hold in memory, whatever count of pieces the set claims.
PEAK_RESIDENT_LIMIT_KIB = 64 * 1024


def run_with_peak(args, timeout, **kwargs):
    """Runs args to its end: (exit code, stdout, stderr, peak resident KiB of that process)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(args, stdout=out, stderr=err, **kwargs)
        timer = threading.Timer(timeout, proc.kill)
        timer.start()
        try:
            _, status, usage = os.wait4(proc.pid, 0)
        finally:
            timer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read(), usage.ru_maxrss


# ---- Older formats (2.x/3.x tags at the end, 1.x headers at the start) -------------------------

def short_string(text, capacity):
    data = text.encode("cp1252")
    return bytes([len(data)]) + data + bytes(capacity - len(data))


def crc_register(data):
    """The running CRC-32 register the older formats store: the complement of zlib's CRC-32."""
    return ~zlib.crc32(data) & 0xFFFFFFFF


def legacy_first_tag(name, data, count, piece_data, mask="disk{num}.kvd"):
    return (short_string("KELVRA", 6) + struct.pack("<H", 30001) + short_string(name, 255)
            + struct.pack("<IqIIi?", 0, len(data), 0x20, crc_register(data), count, False)
            + short_string("T", 100) + short_string("A", 75) + short_string("D", 255)
            + struct.pack("<d", 45000.5) + short_string("S", 255) + short_string(mask, 255)
            + struct.pack("<qII", len(piece_data), crc_register(piece_data), 0))


def legacy_other_tag(name, number, piece_data, running):
    return (short_string("KELVRA", 6) + struct.pack("<H", 30001) + short_string(name, 255)
            + short_string("T", 100) + short_string("S", 255)
            + struct.pack("<qqIi?", len(piece_data), 0, crc_register(running), number, False))


def write_legacy_set(folder, data, piece_size):
    """A 2.x/3.x set disk1.kvd ... of data."""
    chunks = [data[i:i + piece_size] for i in range(0, len(data), piece_size)]
    for number, chunk in enumerate(chunks, 1):
        if number == 1:
            tail = legacy_first_tag("data.bin", data, len(chunks), chunk)
        else:
            tail = legacy_other_tag("data.bin", number, chunk, data[:piece_size * number])
        with open(os.path.join(folder, "disk%d.kvd" % number), "wb") as f:
            f.write(chunk + tail)


def write_1x_set(folder, data, piece_size):
    """A 1.x set old.001 ... of data (mask {ofw}.{oru}), with its file CRC."""
    chunks = [data[i:i + piece_size] for i in range(0, len(data), piece_size)]
    for number, chunk in enumerate(chunks, 1):
        if number == 1:
            head = (short_string("VTN", 3) + short_string("old.dat", 255)
                    + struct.pack("<IIqI", 0, crc_register(data), len(data), 0x20)
                    + short_string("T", 100) + short_string("A", 75) + short_string("S", 255)
                    + short_string("{ofw}.{oru}", 255)
                    + struct.pack("<iiq", len(chunks), 18, len(chunk)) + b"\0")
        else:
            head = (short_string("old.dat", 255) + short_string("VTN", 3)
                    + short_string("T", 100) + short_string("S", 255) + bytes(4)
                    + struct.pack("<i", number) + bytes(4) + struct.pack("<q", len(chunk))
                    + b"\0")
        with open(os.path.join(folder, "old.%03d" % number), "wb") as f:
            f.write(head + chunk)


# ---- V4 trailers, changed the way damage or another writer would ------------------------------

def edit_v4_body(path, edit):
    """Lets edit change the trailer's body (a bytearray), then makes the body's CRC-32 match."""
    with open(path, "r+b") as f:
        f.seek(-32, os.SEEK_END)
        locator = bytearray(f.read(32))
        body_length = struct.unpack_from("<I", locator, 12)[0]
        f.seek(-32 - body_length, os.SEEK_END)
        body = bytearray(f.read(body_length))
        edit(body)
        struct.pack_into("<I", locator, 16, zlib.crc32(bytes(body)))
        f.seek(-32 - body_length, os.SEEK_END)
        f.write(bytes(body) + bytes(locator))


def set_v4_offset(path, offset):
    """Writes offset into the trailer's body: a trailer that reads, carrying a value no set can
    have."""
    edit_v4_body(path, lambda body: struct.pack_into("<q", body, 28, offset))


def break_locator(path):
    """Three bits of the locator's magic: the piece no longer ends with a trailer."""
    with open(path, "r+b") as f:
        for back in (32, 30, 27):
            f.seek(-back, os.SEEK_END)
            byte = f.read(1)[0]
            f.seek(-back, os.SEEK_END)
            f.write(bytes([byte ^ 0x04]))


def make_fifo(path):
    if os.path.lexists(path):
        os.remove(path)
    os.mkfifo(path, 0o600)


class SetCase(unittest.TestCase):
    SIZE = 20000

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morvelc-damaged-")
        self.env = dict(os.environ)
        self.env.pop("XDG_RUNTIME_DIR", None)
        self.env["TMPDIR"] = self.path()
        self.env["KELVRA_CONFIG_DIR"] = self.path("config")
        self.env["KELVRA_LANG"] = "en"
        self.data = random_bytes(self.SIZE, 5)
        self.original = self.path("keep", "original")
        os.makedirs(self.path("keep"))
        os.makedirs(self.path("set"))
        with open(self.original, "wb") as f:
            f.write(self.data)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def kelvrac(self, source, *args):
        result = subprocess.run([KELVRAC, source, "-o", self.path("set"), "-n", "-q", *args],
                                cwd=self.dir, env=self.env, capture_output=True,
                                timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 0, result.stderr)

    def split_v4(self, name, *args):
        source = self.path("keep", name)
        shutil.copyfile(self.original, source)
        self.kelvrac(source, *args)

    def gnu_split(self, args, prefix):
        subprocess.run(["split", *args, self.original, self.path("set", prefix)], check=True)

    def morvelc(self, given, *args, folder=None):
        output = self.path("out", "result.bin")
        result = subprocess.run([MORVELC, given, "-n", "-q", "-o", output, *args],
                                cwd=folder or self.path("set"), capture_output=True,
                                env=self.env, timeout=WAIT_SECONDS)
        return result, output

    def listing(self, folder=None):
        return sorted(os.listdir(folder or self.path("set")))

    def assert_stops(self, given, code, message=b"", *args, folder=None):
        """morvelc stops with code, writes nothing, and leaves the set as it was."""
        before = self.listing(folder)
        result, output = self.morvelc(given, *args, folder=folder)
        self.assertEqual(result.returncode, code, result.stderr)
        self.assertIn(message, result.stderr)
        out = os.path.dirname(output)
        self.assertEqual(self.listing(out) if os.path.isdir(out) else [], [])
        self.assertEqual(self.listing(folder), before)
        return result

    def assert_joins(self, given, expected=None, *args, folder=None):
        before = self.listing(folder)
        result, output = self.morvelc(given, *args, folder=folder)
        self.assertEqual(result.returncode, OK, result.stderr)
        subprocess.run(["cmp", output, expected or self.original], check=True)
        self.assertEqual(self.listing(os.path.dirname(output)), ["result.bin"])
        self.assertEqual(self.listing(folder), before)
        os.remove(output)


class DamagedSets(SetCase):
    """The five reported cases: each stops with the right exit code and leaves no output."""

    def sample_set(self, pieces):
        self.split_v4("sample.bin", "--mask", "{ofw}-{oru}{ore}", "--pieces", str(pieces))
        names = ["sample-%03d.bin" % n for n in range(1, pieces + 1)]
        self.assertEqual(self.listing(), names)
        return [self.path("set", n) for n in names]

    def test_v4_piece_1_a_fifo_or_cut_and_piece_3_without_locator(self):
        for label in ["fifo", "cut short"]:
            with self.subTest(label):
                shutil.rmtree(self.path("set"))
                paths = self.sample_set(5)
                if label == "fifo":
                    make_fifo(paths[0])
                else:
                    os.truncate(paths[0], 3000)
                break_locator(paths[2])
                self.assert_stops("sample-003.bin", STOPPED_ON_PIECE, b"Piece 3 is not piece 3")

    def test_a_forged_count_of_a_million_pieces_is_listed_as_ranges_and_counted_by_the_join(self):
        pieces = self.sample_set(2)
        os.remove(pieces[1])

        def claim_a_million(body):
            struct.pack_into("<I", body, 20, 1000000)  # pieceCount
            flags = struct.unpack_from("<I", body, 24)[0]
            struct.pack_into("<I", body, 24, flags & ~1)  # not the last piece
            struct.pack_into("<q", body, 60, 10000 * 1000000)  # fileSize
        edit_v4_body(pieces[0], claim_a_million)
        # A million names to look up: slow under a sanitizer, so more room than a plain run.
        code, stdout, stderr, peak = run_with_peak([MORVELC, pieces[0], "-i"], 5 * WAIT_SECONDS,
                                                   cwd=self.path("set"), env=self.env)
        self.assertEqual(code, OK, stderr)
        lines = stdout.splitlines()
        self.assertIn(b"Pieces:    1000000", lines)
        self.assertTrue(any(line.startswith(b"    1  sample-001.bin ") for line in lines), lines)
        self.assertEqual(lines[-1], b"    2-1000000  MISSING (999999 pieces)")
        self.assertLess(len(stdout), 4096)
        # The missing pieces take no memory of their own (AddressSanitizer's shadow memory and
        # quarantine make a sanitizer build's peak no measure of the program's).
        if "ASAN_OPTIONS" not in self.env:
            self.assertLess(peak, PEAK_RESIDENT_LIMIT_KIB)
        # Joining it stops and names the first ten thousand pieces it cannot use, then counts the
        # rest: a message the page or an assistant can carry, not one of tens of megabytes.
        result = subprocess.run([MORVELC, pieces[0], "-n", "-q", "-o", self.path("out", "r.bin")],
                                cwd=self.path("set"), capture_output=True, env=self.env,
                                timeout=5 * WAIT_SECONDS)
        self.assertEqual(result.returncode, STOPPED_ON_PIECE, result.stderr[:400])
        self.assertIn(b"999999 piece(s) cannot be used, nothing was written:", result.stderr)
        self.assertIn(b"  Piece 10001 is missing: ", result.stderr)
        self.assertNotIn(b"  Piece 10002 is missing: ", result.stderr)
        self.assertIn(b"  ... and 989999 more", result.stderr)
        self.assertLess(len(result.stderr), 2000000)
        self.assertFalse(os.path.exists(self.path("out", "r.bin")))

    def test_v4_trailers_that_read_with_out_of_range_offsets(self):
        paths = self.sample_set(4)
        for path in paths:
            set_v4_offset(path, 2 ** 63 - 10)
        break_locator(paths[2])
        self.assert_stops("sample-003.bin", SET_UNREADABLE,
                          b"sample-003.bin has lost its metadata, but sample-001.bin is piece 1 "
                          b"of a Kelvra set: this piece is damaged")

    def test_legacy_set_piece_1_a_fifo_piece_2_lost_its_tag(self):
        write_legacy_set(self.path("set"), self.data, 8000)
        make_fifo(self.path("set", "disk1.kvd"))
        os.truncate(self.path("set", "disk2.kvd"), 8000)
        self.assert_stops("disk2.kvd", SET_UNREADABLE,
                          b"disk2.kvd has lost its metadata, but disk3.kvd is piece 3 of a Kelvra "
                          b"set: this piece is damaged")

    def test_1x_size_field_claiming_more_than_the_pieces_hold(self):
        """A 1.x set of 5 pieces (9,890 bytes) whose size field lost bit 31 (2,147,493,538
        bytes): the output is never sized past what the pieces hold, and a file-size limit is a
        write error like a full disk, with no output left behind (never a death by SIGXFSZ)."""
        data = self.data[:9890]
        write_1x_set(self.path("set"), data, 1978)
        with open(self.path("set", "old.001"), "r+b") as f:  # the size field: offset 268
            f.seek(268 + 3)
            byte = f.read(1)[0]
            f.seek(268 + 3)
            f.write(bytes([byte ^ 0x80]))
        kept = self.path("out", "result.bin.kvpart")

        def limited(limit_bytes):
            return lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))

        # Room for the data, not for what the header claims: the data is written and the size
        # check tells the two apart (the file stays under its temporary name, as for any
        # mismatch after a clean run).
        os.makedirs(self.path("out"))
        result = subprocess.run([MORVELC, "old.001", "-n", "-o", self.path("out", "result.bin")],
                                cwd=self.path("set"), capture_output=True, env=self.env,
                                timeout=WAIT_SECONDS, preexec_fn=limited(1 << 20))
        self.assertEqual(result.returncode, RESULT_DIFFERS, result.stderr)
        self.assertIn(b"Size differs: 9890 bytes written, 2147493538 expected", result.stderr)
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), data)
        os.remove(kept)

        # A limit below the data: the error of a write that does not fit, nothing left.
        result = subprocess.run([MORVELC, "old.001", "-n", "-o", self.path("out", "result.bin")],
                                cwd=self.path("set"), capture_output=True, env=self.env,
                                timeout=WAIT_SECONDS, preexec_fn=limited(4096))
        self.assertEqual(result.returncode, OUTPUT_PROBLEM, result.stderr)
        self.assertIn(b"Error while writing the output " + kept.encode() + b": File too large",
                      result.stderr)
        self.assertEqual(self.listing(self.path("out")), [])

    def test_raw_set_with_a_fifo_or_a_missing_piece(self):
        # (label, change, given, code, message)
        cases = [
            ("fifo", lambda: make_fifo(self.path("set", "archive.bin.002")), "archive.bin.004",
             STOPPED_ON_PIECE, b"Piece 2 cannot be read: "),
            ("folder", lambda: (os.remove(self.path("set", "archive.bin.002")),
                                os.mkdir(self.path("set", "archive.bin.002"))),
             "archive.bin.001", STOPPED_ON_PIECE, b"Piece 2 cannot be read: "),
            ("deleted before the given piece", lambda: os.remove(self.path("set", "archive.bin.002")),
             "archive.bin.004", STOPPED_ON_PIECE, b"Piece 2 is missing: "),
            ("first pieces deleted", lambda: [os.remove(self.path("set", "archive.bin.00%d" % n))
                                              for n in (1, 2)],
             "archive.bin.003", STOPPED_ON_PIECE, b"Piece 1 is missing: "),
            ("gap after the given piece", lambda: os.remove(self.path("set", "archive.bin.003")),
             "archive.bin.001", STOPPED_ON_PIECE, b"Piece 3 is missing: "),
        ]
        for label, change, given, code, message in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("set"))
                os.mkdir(self.path("set"))
                self.gnu_split(["-b", "5000", "--numeric-suffixes=1", "-a", "3"], "archive.bin.")
                change()
                self.assert_stops(given, code, message)

    def test_known_missing_piece_is_asked_for(self):
        self.gnu_split(["-b", "5000", "--numeric-suffixes=1", "-a", "3"], "archive.bin.")
        moved = self.path("keep", "moved.002")
        shutil.move(self.path("set", "archive.bin.002"), moved)
        for given in ["archive.bin.003", "archive.bin.004"]:
            with self.subTest(given):
                result = subprocess.run([MORVELC, given, "-q", "-o", self.path("out", given)],
                                        cwd=self.path("set"), input=moved.encode() + b"\n",
                                        capture_output=True, env=self.env, timeout=WAIT_SECONDS)
                self.assertEqual(result.returncode, OK, result.stderr)
                self.assertIn(b"Piece 2 not found: " + self.path("set", "archive.bin.002").encode(),
                              result.stdout)
                subprocess.run(["cmp", self.path("out", given), self.original], check=True)

    def test_skipping_a_known_missing_piece_is_no_success(self):
        self.gnu_split(["-b", "5000", "--numeric-suffixes=1", "-a", "3"], "archive.bin.")
        os.remove(self.path("set", "archive.bin.001"))
        result, output = self.morvelc("archive.bin.004", "-k")
        self.assertEqual(result.returncode, RESULT_DIFFERS, result.stderr)
        self.assertIn(b"Piece 1 skipped", result.stderr)
        self.assertEqual(os.path.getsize(output), 15000)  # what was there, under its name

    def test_fifo_piece_is_never_opened(self):
        # Opening a FIFO for reading, even without waiting, would release a writer blocked on it:
        # the kernel's inotify tells whether anything opened it.
        self.gnu_split(["-b", "5000", "--numeric-suffixes=1", "-a", "3"], "archive.bin.")
        fifo = self.path("set", "archive.bin.002")
        make_fifo(fifo)
        with OpenWatch(fifo) as watch:
            self.assert_stops("archive.bin.001", STOPPED_ON_PIECE, b"not a regular file")
            listing, _ = self.morvelc("archive.bin.001", "-i")
            self.assertEqual(listing.returncode, OK, listing.stderr)
            self.assertIn(b"archive.bin.002", listing.stdout)
            self.assertFalse(watch.opened())


class OpenWatch:
    """Whether a file was opened while the watch was on (inotify IN_OPEN)."""

    IN_OPEN = 0x20
    IN_NONBLOCK = 0o4000

    def __init__(self, path):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, path.encode(), self.IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        os.close(self.fd)

    def opened(self):
        try:
            return len(os.read(self.fd, 4096)) > 0
        except BlockingIOError:
            return False


class RawNaming(SetCase):
    """Raw sets as other splitters name them join from any piece; a raw split of one Kelvra
    piece joins as raw data and gives that piece."""

    def test_every_naming_from_any_piece(self):
        # (label, how the pieces are made)
        cases = [
            ("split -d", lambda: self.gnu_split(["-b", "3000", "-d"], "data.bin.")),
            ("split -d -a 3", lambda: self.gnu_split(["-b", "3000", "-d", "-a", "3"], "x")),
            ("split letters", lambda: self.gnu_split(["-b", "3000"], "data.bin.")),
            ("split -a 3 letters", lambda: self.gnu_split(["-b", "3000", "-a", "3"], "part_")),
            (".001 as 7-Zip", lambda: self.gnu_split(
                ["-b", "3000", "--numeric-suffixes=1", "-a", "3"], "data.7z.")),
            ("HJSplit by kelvrac --raw", lambda: self.split_v4("data.bin", "--raw", "--size",
                                                               "3000")),
            ("--raw with a manifest", lambda: self.split_v4("data.bin", "--raw", "--size", "3000",
                                                            "--manifest")),
            ("--raw with a crc file", lambda: self.split_v4("data.bin", "--raw", "--size", "3000",
                                                            "--crc-file")),
        ]
        for label, make in cases:
            with self.subTest(label):
                shutil.rmtree(self.path("set"))
                os.mkdir(self.path("set"))
                make()
                pieces = [n for n in self.listing() if not n.endswith((".sha256", ".crc"))]
                self.assertEqual(len(pieces), 7)
                for given in pieces:
                    self.assert_joins(given)

    def test_one_kelvra_piece_cut_by_split(self):
        self.split_v4("data.bin", "--size", "6000", "-o", self.path("kelvra"))
        # (piece, split arguments); every part is given in turn, the last one too.
        cases = [(1, ["-d", "-n", "2"]),
                 (3, ["--numeric-suffixes=1", "-a", "3", "-n", "3"]),
                 (2, ["-n", "4"])]
        for number, args in cases:
            piece = self.path("kelvra", "disk%d.kvd" % number)
            folder = self.path("cut%d" % number)
            os.mkdir(folder)
            subprocess.run(["split", *args, piece, os.path.join(folder, "disk%d.kvd." % number)],
                           check=True)
            for given in self.listing(folder):
                with self.subTest(given):
                    self.assert_joins(given, piece, folder=folder)


class Mutations(SetCase):
    """Seeded mutations of generated sets of every format. The rule: exit 0 means the output
    equals the original whenever a checksum names it; a run leaves nothing beside its output
    (exit 5 keeps one file, the rebuilt file or its temporary); no run dies of a signal."""

    ROUNDS = 250  # per format: about 45 s in all on eight quiet cores, 70 s on two loaded ones
    SEED = 14

    def make_sets(self):
        """Template sets by format: (folder, whether a checksum names the original)."""
        sets = {}

        def fresh(name):
            folder = self.path("templates", name)
            os.makedirs(folder)
            return folder

        def kelvrac(name, *args):
            folder = fresh(name)
            result = subprocess.run([KELVRAC, self.original, "-o", folder, "-n", "-q", *args],
                                    env=self.env, capture_output=True, timeout=WAIT_SECONDS)
            self.assertEqual(result.returncode, 0, result.stderr)
            sets[name] = (folder, True)

        kelvrac("v4", "--size", "4000")
        kelvrac("v4-named", "--size", "4000", "--mask", "{ofw}-{oru}{ore}", "--manifest")
        kelvrac("raw-manifest", "--raw", "--size", "4000", "--manifest")
        kelvrac("raw-crc", "--raw", "--size", "4000", "--crc-file")
        folder = fresh("raw-plain")
        subprocess.run(["split", "-b", "4000", "-d", "-a", "3", self.original,
                        os.path.join(folder, "plain.bin.")], check=True)
        sets["raw-plain"] = (folder, False)
        folder = fresh("legacy")
        write_legacy_set(folder, self.data, 4000)
        sets["legacy"] = (folder, True)
        folder = fresh("1x")
        write_1x_set(folder, self.data, 4000)
        sets["1x"] = (folder, True)
        return sets

    @staticmethod
    def mutate(rng, folder, pieces):
        """One to three changes of the pieces, as damage, a careless copy or a user would make."""
        for _ in range(rng.randint(1, 3)):
            name = rng.choice(pieces)
            path = os.path.join(folder, name)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            size = os.path.getsize(path)
            kind = rng.choice(["flip end", "flip end", "flip start", "flip any", "cut", "delete",
                               "fifo", "folder", "swap", "append", "empty"])
            if kind.startswith("flip") and size > 0:
                with open(path, "r+b") as f:
                    for _ in range(rng.randint(1, 3)):
                        if kind == "flip end":
                            at = size - 1 - rng.randrange(min(size, 1300))
                        elif kind == "flip start":
                            at = rng.randrange(min(size, 1000))
                        else:
                            at = rng.randrange(size)
                        f.seek(at)
                        byte = f.read(1)[0]
                        f.seek(at)
                        f.write(bytes([byte ^ (1 << rng.randrange(8))]))
            elif kind == "cut":
                os.truncate(path, rng.randrange(size + 1))
            elif kind == "delete":
                os.remove(path)
            elif kind == "fifo":
                make_fifo(path)
            elif kind == "folder":
                os.remove(path)
                os.mkdir(path)
            elif kind == "swap":
                other = os.path.join(folder, rng.choice(pieces))
                if other != path and os.path.isfile(other) and not os.path.islink(other):
                    temp = path + ".swap"
                    os.rename(path, temp)
                    os.rename(other, path)
                    os.rename(temp, other)
            elif kind == "append":
                with open(path, "ab") as f:
                    f.write(bytes(rng.randrange(1, 64)))
            elif kind == "empty":
                os.truncate(path, 0)

    def test_exit_0_means_the_original(self):
        rng = random.Random(self.SEED)
        failures = []
        for name, (template, named) in sorted(self.make_sets().items()):
            pieces = [n for n in sorted(os.listdir(template))
                      if not n.endswith((".sha256", ".crc"))]
            for round_number in range(self.ROUNDS):
                folder = self.path("run")
                shutil.rmtree(folder, ignore_errors=True)
                shutil.rmtree(self.path("out"), ignore_errors=True)
                shutil.copytree(template, folder)
                self.mutate(rng, folder, pieces)
                candidates = [n for n in pieces if os.path.lexists(os.path.join(folder, n))
                              and stat.S_ISREG(os.lstat(os.path.join(folder, n)).st_mode)]
                if not candidates:
                    continue
                given = rng.choice(candidates)
                before = self.listing(folder)
                result, output = self.morvelc(given, folder=folder)
                code = result.returncode
                where = "%s round %d given %s: exit %d %r" % (name, round_number, given, code,
                                                              result.stderr[-400:])
                left = self.listing(self.path("out")) if os.path.isdir(self.path("out")) else []
                if code < 0 or code > 7:
                    failures.append(where + " (died)")
                elif self.listing(folder) != before:
                    failures.append(where + " (the set folder changed)")
                elif code == OK:
                    if left != ["result.bin"]:
                        failures.append(where + " (left %r)" % left)
                    elif named and subprocess.run(["cmp", "-s", output,
                                                   self.original]).returncode != 0:
                        failures.append(where + " (output differs from the original)")
                elif code == RESULT_DIFFERS:
                    if len(left) != 1 or left[0] not in ("result.bin", "result.bin.kvpart"):
                        failures.append(where + " (left %r)" % left)
                elif left:
                    failures.append(where + " (left %r)" % left)
        self.assertEqual(failures, [])


if __name__ == "__main__":
    MORVELC = os.path.abspath(sys.argv.pop(1))
    KELVRAC = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
