#!/usr/bin/env python3
"""The archive reader against archives that python3's struct writes field by field, not our
packer: good archives read byte for byte, damaged ones refused with the reader's one message
while the entries read before the damage stay, and what a refused load leaves of the archive
loaded before it. Every truncation at a field boundary, or inside a field, of a good archive is
refused.

Usage: KvFichMagForeign_test.py <kelvra-kvfichmag-probe>"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

PROBE = sys.argv.pop(1)
SIGNATURE = bytes(range(1, 9))
CORRUPT = "This file is corrupted and cannot be restored."


class Archive:
    """Little-endian fields written one by one; remembers where each field starts, so that a
    test can cut the bytes at every boundary and inside every field."""

    def __init__(self, count, signature=SIGNATURE):
        self.data = bytearray()
        self.fields = []  # (what, start, end)
        self.entry_ends = []  # offset just past each whole entry
        self._field("signature", signature)
        self._field("count", struct.pack("<i", count))

    def _field(self, what, raw):
        start = len(self.data)
        self.data += raw
        self.fields.append((what, start, len(self.data)))

    def entry(self, name, content, size=None):
        """One entry; size, when given, is written instead of the content's length."""
        self._field("name length", struct.pack("<H", len(name)))
        self._field("name", name)
        self._field("size", struct.pack("<i", len(content) if size is None else size))
        self._field("content", content)
        self.entry_ends.append(len(self.data))
        return self

    def tail(self, raw):
        self.data += raw
        return self

    def bytes(self):
        return bytes(self.data)


ALL_BYTES = bytes(range(256))
LONG_NAME = b"assets/" + b"n" * (0xFFFF - len(b"assets/"))  # the longest name the field can hold
BIG = ALL_BYTES * 300  # 76800 bytes: a size that needs more than 16 bits

# A good archive with the things a careless reader gets wrong: every byte value, an empty
# entry, a name of 65535 bytes, a content longer than 65535 bytes, a name that is not ASCII.
GOOD_ENTRIES = [
    (b"index.html", b"<!doctype html><title>Kelvra</title>"),
    (b"assets/all-bytes.bin", ALL_BYTES),
    (b"assets/empty.css", b""),
    (LONG_NAME, b"long name"),
    (b"assets/big.bin", BIG),
    ("assets/\u00e9t\u00e9.txt".encode(), "\u00e9t\u00e9\n".encode()),
]


def good():
    archive = Archive(len(GOOD_ENTRIES))
    for name, content in GOOD_ENTRIES:
        archive.entry(name, content)
    return archive


def in_reader_order(entries):
    """Entries as the reader lists them: sorted by name without regard to ASCII case."""
    return sorted(entries, key=lambda e: e[0].lower())


def run_probe(*commands):
    """Runs the probe over (command, argument) pairs; returns its lines."""
    argv = [PROBE]
    for command, argument in commands:
        argv += [command, argument]
    done = subprocess.run(argv, capture_output=True, check=True)
    return done.stdout.decode().splitlines()


def hexed(raw):
    return raw.hex() if raw else "-"


class Results:
    """The probe's lines, parsed: one (outcome, entries) per load, and the extract answers."""

    def __init__(self, lines):
        self.loads = []
        self.extracts = []
        for line in lines:
            word, _, rest = line.partition(" ")
            if word in ("loaded", "refused"):
                self.loads.append((line, []))
            elif word == "entry":
                name, content = rest.split(" ")
                self.loads[-1][1].append((name, content))
            elif word == "extract":
                self.extracts.append(rest)
            else:
                raise AssertionError("unexpected line from the probe: " + line)


class ForeignArchives(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)
        self.files = 0

    def write(self, raw):
        self.files += 1
        path = os.path.join(self.work.name, "%d.kvar" % self.files)
        with open(path, "wb") as f:
            f.write(raw)
        return path

    def load(self, *archives, extract=()):
        """Loads the archives one after the other into one reader, then extracts the names."""
        commands = [("load", self.write(raw)) for raw in archives]
        commands += [("extract", hexed(name)) for name in extract]
        return Results(run_probe(*commands))

    def assertOutcome(self, load, refused, entries):
        outcome, seen = load
        self.assertEqual("refused " + CORRUPT if refused else "loaded", outcome)
        self.assertEqual([(hexed(n), hexed(c)) for n, c in in_reader_order(entries)], seen)

    def test_archives_of_another_writer(self):
        dup = (Archive(5).entry(b"Index.html", b"first").entry(b"assets/a.js", b"A")
               .entry(b"index.HTML", b"second, and longer").entry(b"assets/a.js", b"again")
               .entry(b"z.txt", b"read past the dropped ones"))
        whole_good = good()
        cases = [
            # label, bytes, refused, entries kept
            ("several entries", whole_good.bytes(), False, GOOD_ENTRIES),
            ("no entries", Archive(0).bytes(), False, []),
            ("bytes after the last entry, one shaped like another entry",
             good().tail(struct.pack("<H", 1) + b"x" + struct.pack("<i", 1) + b"y" + b"\xff" * 9)
             .bytes(), False, GOOD_ENTRIES),
            ("count below the entries present",
             Archive(1).entry(b"a", b"1").entry(b"b", b"2").bytes(), False, [(b"a", b"1")]),
            ("names equal without regard to case: the first stays", dup.bytes(), False,
             [(b"Index.html", b"first"), (b"assets/a.js", b"A"),
              (b"z.txt", b"read past the dropped ones")]),
            ("empty name", Archive(2).entry(b"", b"nameless").entry(b"b", b"2").bytes(), False,
             [(b"", b"nameless"), (b"b", b"2")]),
            ("wrong last byte of the signature",
             Archive(0, SIGNATURE[:7] + b"\x09").bytes(), True, []),
            ("signature alone", SIGNATURE, True, []),
            ("empty file", b"", True, []),
            ("negative count", Archive(-1).entry(b"a", b"1").bytes(), True, []),
            ("most negative count", Archive(-2**31).entry(b"a", b"1").bytes(), True, []),
            ("count far beyond the entries",
             Archive(2**31 - 1).entry(b"a", b"1").entry(b"b", b"2").bytes(), True,
             [(b"a", b"1"), (b"b", b"2")]),
            ("negative size",
             Archive(2).entry(b"a", b"1").entry(b"b", b"2222", size=-1).bytes(), True,
             [(b"a", b"1")]),
            ("size one past the end",
             Archive(2).entry(b"a", b"1").entry(b"b", b"2222", size=5).bytes(), True,
             [(b"a", b"1")]),
            ("size of 2 GiB less one",
             Archive(2).entry(b"a", b"1").entry(b"b", b"2222", size=2**31 - 1).bytes(), True,
             [(b"a", b"1")]),
            ("name longer than the bytes left",
             Archive(2).entry(b"a", b"1").tail(struct.pack("<H", 100) + b"short").bytes(), True,
             [(b"a", b"1")]),
        ]
        for label, raw, refused, kept in cases:
            with self.subTest(label):
                self.assertOutcome(self.load(raw).loads[0], refused, kept)

    def test_every_cut_of_a_good_archive_is_refused_keeping_the_whole_entries_before_it(self):
        archive = good()
        raw = archive.bytes()
        cuts = set()
        for _, start, end in archive.fields:
            cuts.update({start, start + 1, (start + end) // 2, end - 1, end})
        cuts = sorted(c for c in cuts if 0 <= c < len(raw))
        self.assertGreater(len(cuts), 4 * len(GOOD_ENTRIES))
        for cut in cuts:
            with self.subTest(cut=cut):
                whole = sum(1 for end in archive.entry_ends if end <= cut)
                self.assertOutcome(self.load(raw[:cut]).loads[0], True, GOOD_ENTRIES[:whole])

    def test_contents_are_read_byte_for_byte_through_extract(self):
        names = [name for name, _ in GOOD_ENTRIES]
        asked = names + [b"INDEX.HTML", b"Assets/Big.BIN", b"missing.js", b"index.html/", b""]
        answers = self.load(good().bytes(), extract=asked).extracts
        content = dict(GOOD_ENTRIES)
        expected = ["%s found %s" % (hexed(n), hexed(content[n])) for n in names]
        expected += ["%s found %s" % (hexed(b"INDEX.HTML"), hexed(content[b"index.html"])),
                     "%s found %s" % (hexed(b"Assets/Big.BIN"), hexed(BIG)),
                     "%s missing" % hexed(b"missing.js"), "%s missing" % hexed(b"index.html/"),
                     "- missing"]
        self.assertEqual(expected, answers)
        nameless = Archive(1).entry(b"", b"nameless").bytes()
        self.assertEqual(["- missing"], self.load(nameless, extract=[b""]).extracts,
                         "an empty name is never looked up, even where an entry has it")

    def test_a_refused_load_after_a_good_one(self):
        first = [(b"index.html", b"first archive")]
        first_raw = Archive(1).entry(*first[0]).bytes()
        cases = [
            # label, second archive, refused, entries the reader holds afterwards
            ("wrong signature: checked before the old entries go",
             b"\x00" + Archive(0).bytes()[1:], True, first),
            ("empty file: no signature to check", b"", True, first),
            ("negative count: the old entries are gone", Archive(-1).bytes(), True, []),
            ("cut inside the second entry",
             Archive(2).entry(b"a", b"1").entry(b"b", b"22").bytes()[:-1], True, [(b"a", b"1")]),
            ("a good archive replaces the old one", Archive(1).entry(b"b", b"2").bytes(), False,
             [(b"b", b"2")]),
        ]
        for label, second, refused, kept in cases:
            with self.subTest(label):
                loads = self.load(first_raw, second).loads
                self.assertOutcome(loads[0], False, first)
                self.assertOutcome(loads[1], refused, kept)


if __name__ == "__main__":
    unittest.main()
