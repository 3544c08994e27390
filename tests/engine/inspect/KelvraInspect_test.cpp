// Set inspection on sets made for real in temporary folders: V4 sets from any piece, sets whose
// piece 1 moved, counted by probing, damaged or hostile metadata; raw sets cut by GNU split with
// manifests from sha256sum and CRC files from python3; older sets built with python3 struct.
#include "KelvraInspect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraFileAPI.h"
#include "KelvraInspectTestSets.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using inspecttest::Dotted3;
using inspecttest::Inspect;
using inspecttest::MakeV4Set;
using inspecttest::RunPy;
using inspecttest::TInspected;
using inspecttest::TV4Set;
using inspecttest::TV4SetSpec;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// The result is -1 when stat fails, the same value a piece record holds as the size of a missing
// piece, so the two can be compared directly. stat follows links, so a link is measured by its
// target.
int64_t SizeOnDisk(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// sha256sum's answer for a file: the outside oracle for every hash below.
std::string Sha256Sum(const std::string& path) {
  // sha256sum prints the 64 hex digits first, then blanks and the name, so the first 64 characters
  // are the hash in lower case. EXPECT rather than ASSERT is used because the function returns a
  // value; a failed command is reported and whatever it printed is still cut and returned.
  const test::TCommandResult r = RunCommand("sha256sum " + ShellQuote(path));
  EXPECT_EQ(0, r.exitCode);
  return r.output.substr(0, 64);
}

// ---- V4 sets ---------------------------------------------------------------------------------

TEST(InspectV4, AnyPieceGivesTheWholeSetFromPiece1) {
  // The default set is 4500 bytes in five pieces, 1000 bytes of data in each of the first four and
  // 500 in the last. The first, a middle and the last piece are given in turn, and each has to
  // lead to the same description.
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // The whole data goes under a name that is not one of the set's, so that sha256sum has a file to
  // hash without "data.bin" appearing beside the pieces.
  WriteFile(dir / "original", set.data);
  for (int given : {1, 3, 5}) {
    SCOPED_TRACE(given);
    // Piece numbers count from 1 and the paths vector from 0, hence the "- 1" here and in the loop
    // below.
    const TInspected r = Inspect(set.paths[given - 1]);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(kSetFormatKelvra, r.info.format);
    EXPECT_TRUE(r.info.isV4Set);
    EXPECT_EQ(set.paths[0], r.info.firstPiece);
    EXPECT_EQ(dir.Path(), r.info.folder);
    EXPECT_EQ(1u, r.info.firstBody.pieceIndex);  // filled from piece 1, whichever was given
    EXPECT_EQ("data.bin", r.info.originalName);
    EXPECT_EQ(4500, r.info.fileSize);
    EXPECT_EQ(5u, r.info.pieceCount);
    EXPECT_FALSE(r.info.pieceCountGuessed);
    EXPECT_EQ(Sha256Sum(dir / "original"), r.info.fileSha256);
    EXPECT_EQ(SetIdToText(set.id), r.info.id);
    EXPECT_EQ(kChecksumKelvra, r.info.checksumKind);
    EXPECT_TRUE(HasChecksum(r.info));
    // This set is checked by a SHA-256 of the whole file and carries no CRC-32 for it, so the CRC
    // text is empty although HasChecksum is true.
    EXPECT_EQ("", SetCrcText(r.info));
    EXPECT_TRUE(r.info.warnings.empty());
    ASSERT_EQ(5u, r.info.pieces.size());
    for (int n = 1; n <= 5; ++n) {
      const TUnitePieceInfo& p = r.info.pieces[n - 1];
      EXPECT_EQ(static_cast<uint32_t>(n), p.number);
      EXPECT_EQ(set.paths[n - 1], p.path);
      EXPECT_EQ(Dotted3("data.bin", n), p.name);
      EXPECT_TRUE(p.exists);
      // The recorded size is that of the piece file on disk, trailer included, not the number of
      // data bytes in it.
      EXPECT_EQ(SizeOnDisk(set.paths[n - 1]), p.size);
    }
    // 1700000000 is 22:13:20 UTC on 14 November 2023; 100 seconds later it is 22:15:00, and the
    // stored offset of one hour makes that 23:15:00. The expected text holds whatever the time
    // zone of the machine is.
    EXPECT_TRUE(r.info.hasSplitDate);  // 1700000100 at +01:00
    EXPECT_EQ("2023-11-14T23:15:00", FormatLocalDateTime(r.info.splitDate));
  }
}

TEST(InspectV4, MissingPiecesAreListedAsMissing) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // Index 1 is piece 2. The inspection then starts from piece 5, which still exists, so the gap is
  // met while the list is built and not on the given path.
  ASSERT_EQ(0, ::unlink(set.paths[1].c_str()));
  const TInspected r = Inspect(set.paths[4]);
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_EQ(5u, r.info.pieces.size());
  EXPECT_FALSE(r.info.pieces[1].exists);
  // -1 tells a missing piece from an empty one, whose size would be 0.
  EXPECT_EQ(-1, r.info.pieces[1].size);
  EXPECT_TRUE(r.info.pieces[2].exists);
}

// Missing pieces keep only their place in the list; their records, made when read, are what a
// record of each would have said, the manifest's hash included, and a change to one sticks.
TEST(InspectV4, MissingPieceRecordsAreTheSetsOwnNames) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // The manifest has to be written while all five pieces exist: the hashes of pieces 2 and 4 are
  // expected in their records after the files are gone, and the manifest is then the place they
  // can come from.
  ASSERT_EQ(0, RunCommand("cd " + ShellQuote(dir.Path()) +
                          " && sha256sum data.bin.0* > data.bin.sha256")
                   .exitCode);
  std::vector<std::string> sums;
  // The expected hashes are also taken before the files are removed, for the same reason.
  for (const std::string& path : set.paths) sums.push_back(Sha256Sum(path));
  ASSERT_EQ(0, ::unlink(set.paths[1].c_str()));
  ASSERT_EQ(0, ::unlink(set.paths[3].c_str()));
  TInspected r = Inspect(set.paths[4]);
  ASSERT_TRUE(r.ok) << r.err;
  // A const reference keeps the loop to reading. The test changes records further down, and there
  // it does so on a copy.
  const TUnitePieces& pieces = r.info.pieces;
  ASSERT_EQ(5u, pieces.size());
  uint32_t n = 0;
  for (const TUnitePieceInfo& p : pieces) {
    ++n;
    SCOPED_TRACE(n);
    // Pieces 2 and 4 were unlinked above, as indexes 1 and 3.
    const bool there = n != 2 && n != 4;
    EXPECT_EQ(n, p.number);
    EXPECT_EQ(set.paths[n - 1], p.path);
    EXPECT_EQ(Dotted3("data.bin", static_cast<int>(n)), p.name);
    EXPECT_EQ(there, p.exists);
    EXPECT_EQ(there ? SizeOnDisk(set.paths[n - 1]) : -1, p.size);
    EXPECT_EQ(sums[n - 1], p.sha256);
    // The same record is reached once by iteration and once by index; both ways have to make the
    // same one for a missing piece.
    EXPECT_EQ(p.path, pieces[n - 1].path);
  }
  std::size_t missing = 0;
  // A range holds its first and last missing number. Piece 3 exists between the two gaps, so they
  // stay separate ranges of one piece each, and the total given through the pointer is 2.
  EXPECT_EQ((std::vector<TMissingRange>{{2, 2}, {4, 4}}), MissingPieceRanges(pieces, &missing));
  EXPECT_EQ(2u, missing);

  TUniteSetInfo copy = r.info;
  // Writing to the record of a missing piece has to keep it: piece 4 now has a path of its own and
  // counts as present, so the ranges shrink from {2,2},{4,4} to {2,2}. The second argument may be
  // null when the total is not wanted.
  copy.pieces[3].path = dir / "elsewhere";
  copy.pieces[3].exists = true;
  const TUnitePieces& changed = copy.pieces;
  EXPECT_EQ(dir / "elsewhere", changed[3].path);
  EXPECT_EQ((std::vector<TMissingRange>{{2, 2}}), MissingPieceRanges(changed, nullptr));
  EXPECT_EQ(set.paths[3], pieces[3].path);  // the copy's change is its own
}

TEST(InspectV4, RenamedPiece1IsFoundByTheNumberInTheGivenName) {
  TScopedTempDir dir;
  TV4SetSpec spec;
  spec.mask = "disk{num}.kvd";  // the set was renamed after the split: the mask no longer fits
  // The files are called holiday.001 to holiday.005 while the metadata still says disk{num}.kvd,
  // so the mask leads to no existing piece 1.
  spec.nameOf = [](int n) { return Dotted3("holiday", n); };
  const TV4Set set = MakeV4Set(dir, spec);
  // The given name ends in 005. The same name with the number 1, holiday.001, is the file that
  // exists and holds the body of piece 1.
  const TInspected r = Inspect(set.paths[4]);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(set.paths[0], r.info.firstPiece);
  EXPECT_EQ(1u, r.info.firstBody.pieceIndex);
  // Finding piece 1 under its new name does not rename the rest of the list: piece 2 is still
  // recorded under the name the mask makes, even though no such file is in the folder.
  EXPECT_EQ(dir / "disk2.kvd", r.info.pieces[1].path);  // the mask's names, as the set says
}

TEST(InspectV4, Piece1NotFoundKeepsTheGivenBodyAndTheMaskCandidate) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // With piece 1 gone there is no better body than that of the given piece 3, so firstBody keeps
  // index 3. firstPiece still holds the path where piece 1 should be, which gives the caller a
  // name to ask for.
  ASSERT_EQ(0, ::unlink(set.paths[0].c_str()));
  const TInspected r = Inspect(set.paths[2]);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(set.paths[0], r.info.firstPiece);
  EXPECT_EQ(3u, r.info.firstBody.pieceIndex);
  // A caller has to look at this flag, or at firstBody.pieceIndex, before opening firstPiece: the
  // path may name a file that does not exist.
  EXPECT_FALSE(r.info.pieces[0].exists);
}

TEST(InspectV4, SpannedSetWithoutCountIsCountedByProbing) {
  TScopedTempDir dir;
  TV4SetSpec spec;
  spec.finalCount = false;
  // The edit gives every piece the spanned flag, and finalCount is false, so the number of pieces
  // has to be found by looking for the files one after the other.
  spec.editBody = [](int, TV4Body& b) { SetV4Flag(b, kV4FlagSpanned, true); };
  const TV4Set set = MakeV4Set(dir, spec);
  const std::string piece1 = ReadFile(set.paths[0]);
  {
    const TInspected r = Inspect(set.paths[1]);
    ASSERT_TRUE(r.ok) << r.err;
    // The count is certain here because the run ends at a piece that says it is the last one; that
    // is why it is not marked as guessed.
    EXPECT_EQ(5u, r.info.pieceCount);  // up to the piece with the lastPiece flag
    EXPECT_FALSE(r.info.pieceCountGuessed);
    EXPECT_TRUE(r.info.spanned);
  }
  ASSERT_EQ(0, ::unlink(set.paths[3].c_str()));  // disk 4 not inserted
  const TInspected r = Inspect(set.paths[1]);
  ASSERT_TRUE(r.ok) << r.err;
  // Probing stops at the first number that is not there. Pieces 1 to 3 are counted, piece 5 is not
  // reached although it exists, and the flag tells the caller that 3 is a lower bound and not the
  // set's own word.
  EXPECT_EQ(3u, r.info.pieceCount);
  EXPECT_TRUE(r.info.pieceCountGuessed);
  EXPECT_EQ(3u, r.info.pieces.size());
}

TEST(InspectV4, DamagedBodyIsReportedWithoutFallingBackToNumberedNames) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // The names still form a consecutive numbered run, so the folder alone would pass for a raw set.
  // Joining it as one would copy trailers into the output, hence the error about the metadata.
  std::string bytes = ReadFile(set.paths[1]);
  // The locator is the last 32 bytes of the piece, so 40 bytes from the end is 8 bytes before it,
  // in the body. One flipped bit is enough to make the body's CRC-32 differ.
  bytes[bytes.size() - 40] ^= 0x01;  // inside the body, before the locator
  WriteFile(set.paths[1], bytes);
  const TInspected r = Inspect(set.paths[1]);
  ASSERT_FALSE(r.ok);
  // find has to return 0, so the message must begin with this text. The CRC values that follow are
  // left out of the comparison.
  EXPECT_EQ(0u, r.err.find("The metadata of the piece is damaged: " + set.paths[1] +
                           " (body CRC-32 "))
      << r.err;
  EXPECT_EQ(kSetFormatUnknown, r.info.format);
}

// Damaged metadata that decodes: each row must fail with the piece-1 text, and format 0.
struct TDamageCase {
  // The edit receives the piece number, from 1, and the body of that piece, so a row can damage
  // piece 1 alone or all pieces alike.
  const char* label;
  std::function<void(int, TV4Body&)> edit;
};

TEST(InspectV4, ImpossibleValuesAreDamagedMetadata) {
  // The set holds 4500 bytes, which fixes the limits. 4502 pieces is one above bytes + 1, the
  // largest count allowed. INT64_MAX as file size leaves no room for the + 1 in that same rule. A
  // piece size of 4501 at offset 0 ends one byte past the file. A file size of 10 is smaller than
  // the 1000 bytes of data in piece 1. The count and index limits are tried one above a million.
  const TDamageCase cases[] = {
      {"count over a million", [](int, TV4Body& b) { b.pieceCount = 1000001; }},
      {"index over a million", [](int n, TV4Body& b) { if (n == 1) b.pieceIndex = 1000001; }},
      {"more pieces than bytes + 1", [](int, TV4Body& b) { b.pieceCount = 4502; }},
      {"file size + 1 overflows", [](int, TV4Body& b) { b.fileSize = INT64_MAX; b.offset = 0; }},
      {"piece larger than the file", [](int, TV4Body& b) { b.fileSize = 10; }},
      {"piece 1 not at offset 0", [](int n, TV4Body& b) { if (n == 1) b.offset = 1; }},
      {"piece 1 ends past the file", [](int n, TV4Body& b) { if (n == 1) b.pieceSize = 4501; }},
  };
  for (const TDamageCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    TV4SetSpec spec;
    spec.editBody = c.edit;
    const TV4Set set = MakeV4Set(dir, spec);
    // Piece 1 is the one given, as some rows change only its body and the message names it.
    const TInspected r = Inspect(set.paths[0]);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ("The metadata of piece 1 is damaged: " + set.paths[0], r.err);
    EXPECT_EQ(kSetFormatUnknown, r.info.format);
  }
}

// Names read from a trailer are outside input: the output name becomes a plain name, the pieces
// stay inside the folder, and pieces are looked up under the names the split side wrote.
struct THostileName {
  const char* stored;
  const char* pieceStem;     // what the split side named the pieces after
  const char* outputName;    // what the rebuilt file is called
  bool warned;
};

TEST(InspectV4, HostileStoredNames) {
  // Piece names and the output name follow different rules. Pieces are looked up as the split side
  // named them, so a backslash, a colon or a question mark stays. The output name keeps only what
  // follows the last slash or backslash, and ":" and "?" become "_": "c:d?.txt" is searched as it
  // is and rebuilt as "c_d_.txt". The plain row shows that a harmless name brings no warning.
  const THostileName cases[] = {
      {"../x", "x", "x", true},
      {"/etc/passwd", "passwd", "passwd", true},
      {"a/b", "b", "b", true},
      {"back\\slash.txt", "back\\slash.txt", "slash.txt", true},
      {"c:d?.txt", "c:d?.txt", "c_d_.txt", true},
      {"plain.txt", "plain.txt", "plain.txt", false},
  };
  for (const THostileName& c : cases) {
    SCOPED_TRACE(c.stored);
    TScopedTempDir dir;
    TV4SetSpec spec;
    spec.originalName = c.stored;
    spec.nameOf = [&](int n) { return Dotted3(c.pieceStem, n); };
    const TV4Set set = MakeV4Set(dir, spec);
    // Piece 3 is given, yet the warning has to speak of piece 1, because that is where the stored
    // name was read in the end.
    const TInspected r = Inspect(set.paths[2]);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(c.outputName, r.info.originalName);
    EXPECT_EQ(c.warned, !r.info.warnings.empty());
    if (c.warned) {
      EXPECT_NE(std::string::npos, r.info.warnings[0].find("read from the metadata of piece 1"))
          << r.info.warnings[0];
    }
    ASSERT_EQ(5u, r.info.pieces.size());
    for (const TUnitePieceInfo& p : r.info.pieces) {
      // Each path must be exactly the folder plus the piece's own name; a stored "../x" or
      // "/etc/passwd" may not lead anywhere else.
      EXPECT_EQ(dir / p.name, p.path);
      EXPECT_TRUE(p.exists) << p.path;  // joinable here
    }
  }
}

TEST(InspectV4, HostileMaskIsReducedToItsLastComponent) {
  TScopedTempDir dir;
  TV4SetSpec spec;
  // The real files are part1 to part5 in the test folder. Once the mask is cut down to "part{num}"
  // it fits them again, so the set is found without looking in another folder.
  spec.mask = "../../tmp/part{num}";
  spec.nameOf = [](int n) { return "part" + std::to_string(n); };
  const TV4Set set = MakeV4Set(dir, spec);
  const TInspected r = Inspect(set.paths[3]);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ("part{num}", r.info.mask);
  // The mask is shared by the whole set and gives one warning, not one for each piece.
  ASSERT_EQ(1u, r.info.warnings.size());
  EXPECT_EQ("The piece name mask \"../../tmp/part{num}\" read from the metadata of piece 1 is not "
            "a plain file name: \"part{num}\" is used instead",
            r.info.warnings[0]);
  EXPECT_EQ(set.paths[0], r.info.firstPiece);
}

TEST(InspectV4, ManifestFromSha256sumGivesPieceAndFileHashes) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // The whole file is there just long enough for sha256sum to list it by its plain name after the
  // pieces. It is removed before the inspection, so its hash can be known only from the manifest
  // and the metadata.
  WriteFile(dir / "data.bin", set.data);
  ASSERT_EQ(0, RunCommand("cd " + ShellQuote(dir.Path()) +
                          " && sha256sum data.bin.0* data.bin > data.bin.sha256 && rm data.bin")
                   .exitCode);
  const TInspected r = Inspect(set.paths[3]);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.info.hasPieceSha256);
  EXPECT_EQ(dir / "data.bin.sha256", r.info.manifest);
  // A manifest beside a V4 set adds hashes for the pieces but does not take over as the kind of
  // checksum; compare the raw sets below, where it does.
  EXPECT_EQ(kChecksumKelvra, r.info.checksumKind);  // the set's own metadata stays the source
  // The manifest's line for data.bin was made from the same bytes as the set, so the two hashes
  // agree.
  EXPECT_EQ(r.info.fileSha256, r.info.sha256);
  for (const TUnitePieceInfo& p : r.info.pieces) EXPECT_EQ(Sha256Sum(p.path), p.sha256);
}

// ---- Errors on the given path ----------------------------------------------------------------

TEST(InspectErrors, MissingFifoAndUnrelatedFiles) {
  TScopedTempDir dir;
  EXPECT_EQ("The piece does not exist: " + dir / "nope.001", Inspect(dir / "nope.001").err);
  ASSERT_EQ(0, ::mkfifo((dir / "pipe.001").c_str(), 0600));
  // Never opened: a FIFO without a writer would hold the reader forever.
  EXPECT_EQ("The piece cannot be read: " + dir / "pipe.001", Inspect(dir / "pipe.001").err);
  // The file has neither a trailer nor a number in its name. The message then gives the bare name,
  // where the two errors above give the full path.
  WriteFile(dir / "lonely.txt", std::string("hello"));
  EXPECT_EQ("Not a piece of a recognised set (no Kelvra metadata, no consecutive numbered "
            "pieces): lonely.txt",
            Inspect(dir / "lonely.txt").err);
}

TEST(InspectErrors, RelativePathIsMadeAbsolute) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // The current folder belongs to the whole process, so it is saved here and put back before the
  // result is judged; an ASSERT that leaves the test earlier would let later tests run in the
  // wrong folder. getcwd with a null buffer allocates the text, which has to be freed.
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
  // The leading "./" has to go as well: the first piece is compared with the absolute path the set
  // was made under.
  const TInspected r = Inspect("./data.bin.002");
  ASSERT_EQ(0, ::chdir(cwd));
  std::free(cwd);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(set.paths[0], r.info.firstPiece);
}

// ---- Raw sets (GNU split) --------------------------------------------------------------------

// The folder's names in byte order, as ls lists them.
std::vector<std::string> ListNames(const std::string& folder) {
  // LC_ALL=C makes ls sort by byte. The suffixes of one split all have the same width, so this
  // order is also the order of the pieces.
  const std::string out = RunCommand("cd " + ShellQuote(folder) + " && LC_ALL=C ls -1").output;
  std::vector<std::string> names;
  std::size_t start = 0;
  // Each name ends at its newline and the next starts one past it. Text after the last newline
  // would be dropped, but ls ends each name with one.
  for (std::size_t i; (i = out.find('\n', start)) != std::string::npos; start = i + 1) {
    names.push_back(out.substr(start, i - start));
  }
  return names;
}

// zlib's CRC-32 of a file, eight upper-case digits.
std::string ZlibCrc(const std::string& path) {
  // %08X pads to eight digits, so a CRC with leading zeros keeps them; the cut to 8 characters
  // drops the newline.
  return RunCommand("python3 -c " +
                    ShellQuote("import sys, zlib; "
                               "print('%08X' % zlib.crc32(open(sys.argv[1], 'rb').read()))") +
                    " " + ShellQuote(path))
      .output.substr(0, 8);
}

struct TRawCase {
  const char* label;
  const char* splitArgs;  // between "split" and the input file
  // The first two names are enough to show where the numbering starts and how wide it is.
  std::vector<const char*> expected;  // first names of the run, in order
  bool digits;
};

TEST(InspectRaw, SetsCutByGnuSplitAreRecognisedFromAnyPiece) {
  const TRawCase cases[] = {
      {"from 1", "-b 100k --numeric-suffixes=1 -a 3", {"archive.zip.001", "archive.zip.002"}, true},
      {"from 0", "-b 100k -d -a 3", {"archive.zip.000", "archive.zip.001"}, true},
      {"two digits", "-b 100k -d", {"archive.zip.00", "archive.zip.01"}, true},
      {"letters", "-b 100k", {"archive.zip.aa", "archive.zip.ab"}, false},
  };
  for (const TRawCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    // 650 KiB is 665600 bytes and split's 100k is 102400, so there are six full pieces, 614400
    // bytes, and a seventh of 51200.
    WriteFile(dir / "archive.zip", test::RandomBytes(650 * 1024, 3));
    // The source is removed after the split, so the listing holds the pieces and nothing else.
    ASSERT_EQ(0, RunCommand("cd " + ShellQuote(dir.Path()) + " && split " + c.splitArgs +
                            " archive.zip archive.zip. && rm archive.zip")
                     .exitCode);
    const std::vector<std::string> names = ListNames(dir.Path());
    ASSERT_EQ(7u, names.size());
    EXPECT_EQ(c.expected[0], names[0]);
    EXPECT_EQ(c.expected[1], names[1]);
    // The first, middle and last piece are given; a set numbered from 000 and one with letters
    // have to be followed back to their start as well as one that starts at 001.
    for (const std::string& given : {names[0], names[3], names[6]}) {
      SCOPED_TRACE(given);
      const TInspected r = Inspect(dir / given);
      ASSERT_TRUE(r.ok) << r.err;
      EXPECT_EQ(kSetFormatRaw, r.info.format);
      EXPECT_EQ(dir / names[0], r.info.firstPiece);
      EXPECT_EQ(7u, r.info.pieceCount);
      EXPECT_EQ("archive.zip.", r.info.rawPrefix);
      EXPECT_EQ("", r.info.rawSuffix);
      EXPECT_EQ(c.digits, r.info.rawDigits);
      // The common part of the names is "archive.zip." and the output name is the same without the
      // dot.
      EXPECT_EQ("archive.zip", r.info.originalName);
      EXPECT_EQ(kChecksumNone, r.info.checksumKind);
      EXPECT_FALSE(HasChecksum(r.info));
      ASSERT_EQ(7u, r.info.pieces.size());
      for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(names[i], r.info.pieces[i].name);
        EXPECT_EQ(SizeOnDisk(dir / names[i]), r.info.pieces[i].size);
      }
      // Nothing in a raw piece states the size of the whole file. With no companion file to tell
      // it, the size is given as unknown, although the pieces could be added up.
      EXPECT_EQ(-1, r.info.fileSize);
    }
  }
}

// A raw run "archive.zip.001" .. ".007" cut by GNU split, the original kept aside for oracles.
class RawSet : public ::testing::Test {
 protected:
  // The original moves into keep so that it does not lie beside the pieces, where it could be
  // mistaken for a file of the set. As above, 665600 bytes make seven pieces.
  void SetUp() override {
    WriteFile(dir / "archive.zip", test::RandomBytes(650 * 1024, 11));
    ASSERT_EQ(0, Shell("split -b 100k --numeric-suffixes=1 -a 3 archive.zip archive.zip. && "
                       "mkdir keep && mv archive.zip keep/"));
  }
  // The exit code is handed back unchecked; callers wrap it in ASSERT_EQ so that a failed setup
  // ends the test at the calling line.
  int Shell(const std::string& command) {
    return RunCommand("cd " + ShellQuote(dir.Path()) + " && " + command).exitCode;
  }
  std::string Original() const { return dir / "keep/archive.zip"; }
  TScopedTempDir dir;
};

struct TManifestCase {
  const char* label;
  const char* command;  // writes archive.zip.sha256 from the pieces and keep/archive.zip
};

TEST_F(RawSet, ManifestsWrittenBySha256sumAreRead) {
  // The original is hashed from inside keep, so its line carries the bare name archive.zip and not
  // keep/archive.zip. Each row first writes to "m" and the file is then renamed over the manifest
  // of the row before.
  const TManifestCase cases[] = {
      {"text mode", "sha256sum archive.zip.0* > m && (cd keep && sha256sum archive.zip) >> m"},
      {"binary mode", "sha256sum -b archive.zip.0* > m && (cd keep && sha256sum -b archive.zip) >> m"},
      {"./ names", "sha256sum ./archive.zip.0* > m && (cd keep && sha256sum ./archive.zip) >> m"},
      {"upper case", "{ sha256sum archive.zip.0* && (cd keep && sha256sum archive.zip); } | "
                     "awk '{ printf \"%s  %s\\n\", toupper($1), $2 }' > m"},
      {"CR LF and BOM", "{ printf '\\357\\273\\277'; sha256sum archive.zip.0*; (cd keep && "
                        "sha256sum archive.zip); } | sed 's/$/\\r/' > m"},
  };
  for (const TManifestCase& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(0, Shell(std::string(c.command) + " && mv m archive.zip.sha256"));
    const TInspected r = Inspect(dir / "archive.zip.004");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(kChecksumManifest, r.info.checksumKind);
    EXPECT_EQ(ChecksumKindText(kChecksumManifest), "sha256");
    EXPECT_EQ(dir / "archive.zip.sha256", r.info.manifest);
    EXPECT_TRUE(r.info.hasPieceSha256);
    EXPECT_EQ("archive.zip", r.info.originalName);
    EXPECT_EQ(Sha256Sum(Original()), r.info.sha256);
    // The comparison is exact and sha256sum prints lower case, so the row with upper-case digits
    // passes only if the hashes are turned into lower case when read.
    for (const TUnitePieceInfo& p : r.info.pieces) EXPECT_EQ(Sha256Sum(p.path), p.sha256);
  }
}

TEST_F(RawSet, ManifestNamesTheOriginalWhenItsOwnNameDoesNot) {
  // Named after nothing in the set: found by listing, original's name from its last line.
  ASSERT_EQ(0, Shell("sha256sum archive.zip.0* > zz.sha256 && cp keep/archive.zip 'movie.mkv' && "
                     "sha256sum movie.mkv >> zz.sha256 && rm movie.mkv"));
  const TInspected r = Inspect(dir / "archive.zip.002");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(dir / "zz.sha256", r.info.manifest);
  // movie.mkv no longer exists and resembles none of the piece names. The manifest's extra line,
  // the one that is not a piece, is what supplies both the name and the hash of the output.
  EXPECT_EQ("movie.mkv", r.info.originalName);
  EXPECT_EQ(Sha256Sum(Original()), r.info.sha256);
}

TEST_F(RawSet, ListedManifestsAreTakenInNameOrder) {
  // Created in reverse order, so that a listing in creation order would pick the wrong one.
  ASSERT_EQ(0, Shell("sha256sum archive.zip.0* > m && printf '%064d  other.bin\\n' 0 >> m && "
                     "cp m yy.sha256 && sha256sum archive.zip.0* > xx.sha256 && "
                     "(cd keep && sha256sum archive.zip) >> xx.sha256 && rm m"));
  // Both manifests list all the pieces, so either would be accepted by itself. Only the name of
  // the extra line tells them apart: archive.zip in xx.sha256 and other.bin in yy.sha256.
  const TInspected r = Inspect(dir / "archive.zip.001");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(dir / "xx.sha256", r.info.manifest);
  EXPECT_EQ("archive.zip", r.info.originalName);
}

TEST_F(RawSet, ManifestOver16MiBAndFifoManifestAreIgnored) {
  // The padding of 16777216 newlines is exactly 16 MiB, and the hash lines in front of it push the
  // file over. Blank lines alone would do no harm, so it is the size that rules the file out.
  // aa.sha256 is a FIFO nobody writes to; opening it to read would block the test.
  ASSERT_EQ(0, Shell("sha256sum archive.zip.0* > archive.zip.sha256 && "
                     "head -c 16777216 /dev/zero | tr '\\0' '\\n' >> archive.zip.sha256 && "
                     "mkfifo aa.sha256"));
  const TInspected r = Inspect(dir / "archive.zip.003");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_FALSE(r.info.hasPieceSha256);
  EXPECT_EQ(kChecksumNone, r.info.checksumKind);
}

TEST_F(RawSet, CrcFileFromPython) {
  ASSERT_EQ(0, Shell("python3 -c \"import zlib; d=open('keep/archive.zip','rb').read(); "
                     "open('archive.zip.crc','wb').write(b'filename=archive.zip\\r\\nsize=%d\\r\\n"
                     "crc32=%08X\\r\\n' % (len(d), zlib.crc32(d)))\""));
  // The CRC is computed a second time in a separate run, from the file itself, so the expected
  // value is not read back from the .crc file.
  const std::string oracle = ZlibCrc(Original());
  const TInspected r = Inspect(dir / "archive.zip.007");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(kChecksumCrcFile, r.info.checksumKind);
  EXPECT_EQ("tc-crc", ChecksumKindText(r.info.checksumKind));
  EXPECT_EQ(dir / "archive.zip.crc", r.info.manifest);
  // The size comes from the "size=" line; a raw set without such a file reports -1.
  EXPECT_EQ(650 * 1024, r.info.fileSize);
  EXPECT_EQ(oracle, SetCrcText(r.info));
}

TEST_F(RawSet, CrcFileNameIsOutsideInput) {
  WriteFile(dir / "archive.zip.crc", std::string("filename=../../evil\nsize=12\ncrc32=$1a2b\n"));
  const TInspected r = Inspect(dir / "archive.zip.001");
  ASSERT_TRUE(r.ok) << r.err;
  // The stored name points two folders up. It is reduced to its last component and one warning
  // says so. The size of 12 does not fit the pieces either, which does not make the inspection
  // fail.
  EXPECT_EQ("evil", r.info.originalName);
  ASSERT_EQ(1u, r.info.warnings.size());
  EXPECT_EQ("The output name \"../../evil\" read from the .crc file is not a plain file name: "
            "\"evil\" is used instead",
            r.info.warnings[0]);
  // "$1a2b" is hexadecimal with a leading dollar sign, and the text form is padded to eight
  // upper-case digits.
  EXPECT_EQ("00001A2B", SetCrcText(r.info));
}

TEST(InspectRawGap, ThePiecesStopAtAGap) {
  TScopedTempDir dir;
  // p.003 is left out, so the run from p.001 ends at p.002 while a later number still exists. That
  // later piece is what makes this a gap worth a warning and not simply the end of the set.
  for (const char* n : {"p.001", "p.002", "p.004"}) WriteFile(dir / n, std::string("x"));
  const TInspected r = Inspect(dir / "p.001");
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_EQ(1u, r.info.warnings.size());
  EXPECT_EQ("The pieces stop at p.002: p.003 is missing but p.004 exists after it",
            r.info.warnings[0]);
  EXPECT_EQ("p", r.info.originalName);  // "p." without its trailing dot
  // The missing piece is part of the set, so that the join asks for it; p.004 follows it.
  ASSERT_EQ(4u, r.info.pieceCount);
  EXPECT_EQ(dir / "p.003", r.info.pieces[2].path);
  EXPECT_FALSE(r.info.pieces[2].exists);
  EXPECT_EQ("p.004", r.info.pieces[3].name);
}

TEST(InspectRawFifo, AFifoNamedLikeAPieceIsAnUnreadableMember) {
  TScopedTempDir dir;
  for (const char* n : {"v.001", "v.002", "v.003"}) WriteFile(dir / n, std::string("data"));
  // The FIFO continues the numbering, so it counts as the fourth piece; leaving it out would
  // present a set of three as complete. It has no writer, so opening it for reading would hang.
  ASSERT_EQ(0, ::mkfifo((dir / "v.004").c_str(), 0600));
  const TInspected r = Inspect(dir / "v.002");
  ASSERT_TRUE(r.ok) << r.err;
  ASSERT_EQ(4u, r.info.pieceCount);
  EXPECT_FALSE(r.info.pieces[3].exists);  // known by its name, never opened
}

TEST(InspectRawV4, ARunHoldingAV4PieceIsThatV4Set) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, {});
  // Piece 1 lost its trailer: only its data is left.
  WriteFile(set.paths[0], std::vector<uint8_t>(set.data.begin(), set.data.begin() + 1000));
  // The given file has no trailer any more, but its numbered name leads to its neighbours, and
  // data.bin.002 still has one. The folder must then be treated as the V4 set it is, since a raw
  // join would copy the trailers into the result.
  const TInspected r = Inspect(set.paths[0]);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(kSetFormatKelvra, r.info.format);
  // Piece 2 is the first one whose body can be read, so its body stands in for that of piece 1,
  // while firstPiece still names the file numbered 1.
  EXPECT_EQ(2u, r.info.firstBody.pieceIndex);
  EXPECT_EQ(set.paths[0], r.info.firstPiece);
}

// ---- Older sets (python3 struct, from the published byte tables) -----------------------------

TEST(InspectOlder, TaggedSetFromPiece2) {
  TScopedTempDir dir;
  // résumé.doc, 3 pieces of 100, 100 and 50 bytes; mask "{ofw}.{num}" (older form: "résumé.1").
  RunPy(dir.Path(),
        "data = bytes(range(250))\n"
        "crc = ~zlib.crc32(data) & 0xFFFFFFFF\n"
        "put('r\\u00e9sum\\u00e9.1', data[:100] + first_tag('r\\u00e9sum\\u00e9.doc', 250, crc, 3,"
        " '{ofw}.{num}', 100))\n"
        "put('r\\u00e9sum\\u00e9.2', data[100:200] + other_tag('x', 2, 100))\n"
        "put('r\\u00e9sum\\u00e9.3', data[200:] + other_tag('x', 3, 50))\n");
  // \xC3\xA9 is the UTF-8 form of the accented letter, as it appears in file names on disk. The
  // tag stores the same letter as one cp1252 byte, so the name has to be converted before a file
  // can be found or the output named.
  const TInspected r = Inspect(dir / "r\xC3\xA9sum\xC3\xA9.2");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(kSetFormatKelvra, r.info.format);
  EXPECT_FALSE(r.info.isV4Set);
  EXPECT_EQ(dir / "r\xC3\xA9sum\xC3\xA9.1", r.info.firstPiece);
  EXPECT_EQ("r\xC3\xA9sum\xC3\xA9.doc", r.info.originalName);  // cp1252 decoded
  // The length in bytes of the tag that first_tag puts behind the data of piece 1.
  EXPECT_EQ(1259, r.info.legacyTagSize);
  EXPECT_EQ(3u, r.info.pieceCount);
  EXPECT_EQ(250, r.info.fileSize);
  EXPECT_EQ(30001u, r.info.version);
  ASSERT_EQ(3u, r.info.pieces.size());
  for (const TUnitePieceInfo& p : r.info.pieces) EXPECT_TRUE(p.exists) << p.path;
  const std::string oracle =
      RunCommand("python3 -c \"import zlib; print('%08X' % zlib.crc32(bytes(range(250))))\"")
          .output.substr(0, 8);
  EXPECT_EQ(oracle, SetCrcText(r.info));  // the complement of the stored register
  EXPECT_TRUE(r.info.hasSplitDate);       // OLE 45000.5: 2023-03-15 12:00 local
  EXPECT_EQ("2023-03-15T12:00:00", FormatLocalDateTime(r.info.splitDate));
}

TEST(InspectOlder, TaggedPieceWhosePiece1CannotBeFound) {
  TScopedTempDir dir;
  RunPy(dir.Path(), "put('b.3', bytes(10) + other_tag('Big Movie.avi', 3, 10))\n");
  // The tag of a later piece holds the set's name and its own number but no mask. With no b.1
  // beside it, the message can only say which piece this is and ask for the first one.
  EXPECT_EQ("select piece 1: b.3 is piece 3 of the set \"Big Movie.avi\"", Inspect(dir / "b.3").err);
}

TEST(InspectOlder, TaggedSetWithImpossibleCountIsDamaged) {
  TScopedTempDir dir;
  // 1000001 is one above the limit that also holds for V4 sets. The given piece is piece 1 itself,
  // so the error names it.
  RunPy(dir.Path(), "put('c.1', bytes(10) + first_tag('c.txt', 5, 0, 1000001, 'c.{num}', 10))\n");
  const TInspected r = Inspect(dir / "c.1");
  EXPECT_EQ("The metadata of piece 1 is damaged: " + dir / "c.1", r.err);
  EXPECT_EQ(kSetFormatUnknown, r.info.format);
}

TEST(InspectOlder, Header1xSetFromPiece2) {
  TScopedTempDir dir;
  // In this format the block comes before the data. The last piece of the set stores its number
  // negated, -2 for piece 2, while lone.007 stores a plain 7.
  RunPy(dir.Path(),
        "put('old.001', h1_first('old.dat', 20, 2, '{ofw}.{oru}', 10) + bytes(10))\n"
        "put('old.002', h1_other('old.dat', -2, 10) + bytes(10))\n"
        "put('lone.007', h1_other('Lone.dat', 7, 10) + bytes(10))\n");
  const TInspected r = Inspect(dir / "old.002");
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(kSetFormatKelvra18, r.info.format);
  EXPECT_EQ("kelvra18", FormatKindText(r.info.format));
  EXPECT_EQ(dir / "old.001", r.info.firstPiece);
  EXPECT_EQ(18u, r.info.version);
  EXPECT_EQ(2u, r.info.pieces.size());
  // Piece 2 is present and must be recognised as such despite the negative number.
  EXPECT_TRUE(r.info.pieces[1].exists);
  // lone.007 has no lone.001 beside it, so it ends in the request for piece 1, with the number and
  // name taken from its header.
  EXPECT_EQ("select piece 1: lone.007 is piece 7 of the Kelvra 1.x set \"Lone.dat\"",
            Inspect(dir / "lone.007").err);
}

// ---- Companion readers -----------------------------------------------------------------------

TEST(CompanionReaders, CrcFileLines) {
  struct TCase {
    const char* label;
    const char* text;
    bool ok;
    const char* name;
    int64_t size;
    uint32_t crc;
  };
  // Keys are matched without regard to case, and blanks around keys and values are dropped: "b c "
  // becomes "b c". A size that is not a number, or does not fit 64 bits, is only unknown (-1), and
  // the file still counts. The CRC is what makes the file usable: without one, or with nine digits
  // such as 100000000, the reader returns false, though a name already read is still handed back.
  const TCase cases[] = {
      {"total commander", "filename=a.bin\r\nsize=123\r\ncrc32=0A0B0C0D\r\n", true, "a.bin", 123,
       0x0A0B0C0D},
      {"dollar, blanks, case", "  FileName = b c \n Size= 7 \nCRC32 = $ff\n", true, "b c", 7, 0xFF},
      {"later line wins", "crc32=1\ncrc32=2\n", true, "", -1, 2},
      {"size no number", "size=12a\ncrc32=1\n", true, "", -1, 1},
      {"size overflow", "size=99999999999999999999\ncrc32=1\n", true, "", -1, 1},
      {"crc too wide", "crc32=100000000\n", false, "", -1, 0},
      {"crc not hex", "crc32=xyz\n", false, "", -1, 0},
      {"no crc", "filename=a\n", false, "a", -1, 0},
  };
  TScopedTempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(dir / "f.crc", std::string(c.text));
    std::string name;
    int64_t size = 0;
    // 7 is neither a result of the failing rows nor the reset value, so a reader that left the
    // output untouched would be noticed.
    uint32_t crc = 7;
    EXPECT_EQ(c.ok, ReadCrcFile(dir / "f.crc", &name, &size, &crc));
    EXPECT_EQ(c.name, name);
    EXPECT_EQ(c.size, size);
    EXPECT_EQ(c.crc, crc);
  }
  std::string name;
  int64_t size = 0;
  uint32_t crc = 0;
  EXPECT_FALSE(ReadCrcFile(dir / "missing.crc", &name, &size, &crc));
  // A file that cannot be opened also sets the size to -1, the value for unknown, over the 0 it
  // held before.
  EXPECT_EQ(-1, size);
}

TEST(CompanionReaders, ManifestNames) {
  // The first and third names are equal once "./" and case are ignored. The search for "a.001" has
  // to give 0, so the earlier entry wins even though a later one matches letter for letter.
  const std::vector<std::string> names = {"./A.001", "b.002", "a.001"};
  EXPECT_EQ(0, IndexOfManifestName(names, "a.001"));
  EXPECT_EQ(1, IndexOfManifestName(names, "B.002"));
  EXPECT_EQ(-1, IndexOfManifestName(names, "c"));
  // The index has to answer the three questions exactly as the plain search does, including which
  // of two equal names wins.
  const TManifestIndex index(names);
  EXPECT_EQ(0, index.Find("a.001"));
  EXPECT_EQ(1, index.Find("B.002"));
  EXPECT_EQ(-1, index.Find("c"));
  // An empty result means the name is refused. The "./" goes first, which is why "./.." is still
  // caught as "..". A name with a slash, a backslash or a control character is refused outright
  // and not cut down.
  const std::pair<const char*, const char*> clean[] = {
      {"./a.txt", "a.txt"}, {".", ""}, {"..", ""}, {"./..", ""}, {"a/b", ""},
      {"a\\b", ""}, {"tab\there", ""}, {"ok name.txt", "ok name.txt"}};
  for (const auto& [in, out] : clean) EXPECT_EQ(out, CleanManifestName(in)) << in;
}

TEST(CompanionReaders, ManifestLineRules) {
  TScopedTempDir dir;
  // Any 64 hex digits make a well-formed hash, so the lines below can differ in their separators
  // and names alone.
  const std::string h(64, 'a');
  WriteFile(dir / "m", h + "  one\n" + h + " *two\r" + h + " three\n" + h + "  \n" + h + "   \n" +
                           std::string(63, 'a') + "g  four\n" + h + "\tfive\n");
  // A lone CR ends the line of "two". Refused are a single blank without a star ("three"), an
  // empty name, a 64th character that is not hex ("four") and a tab as separator ("five").
  std::vector<std::string> names;
  std::vector<std::string> hashes;
  ASSERT_TRUE(ReadManifest(dir / "m", &names, &hashes));
  // "hash  " alone names nothing; "hash   " names " ".
  EXPECT_EQ((std::vector<std::string>{"one", "two", " "}), names);
  EXPECT_EQ(std::string(64, 'a'), hashes[0]);
  WriteFile(dir / "empty", std::string());
  // A manifest without a single usable line counts as not read.
  EXPECT_FALSE(ReadManifest(dir / "empty", &names, &hashes));
}

// ---- Dates -----------------------------------------------------------------------------------

// Runs the body with TZ set, restoring the old value after.
class TScopedTz {
 public:
  explicit TScopedTz(const char* tz) {
    const char* old = std::getenv("TZ");
    hadOld = old != nullptr;
    // The value is copied before setenv runs, as the pointer from getenv may no longer hold the
    // old text afterwards. tzset then makes the C library take up the new zone.
    if (hadOld) oldValue = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TScopedTz() {
    // A variable that was not set is removed again, which is not the same as setting it to an
    // empty text.
    if (hadOld) {
      ::setenv("TZ", oldValue.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  bool hadOld = false;
  std::string oldValue;
};

TEST(Dates, IsoTextCarriesTheOffsetOfItsOwnInstant) {
  const char* zones[] = {"UTC", "Europe/Paris", "America/St_Johns"};
  // Winter and summer instants on both sides of the changes, and one before 1970.
  const int64_t instants[] = {1673784000, 1689422400, 1679792399, 1679792400, 1698541199,
                              1698541200, -86400 * 400};
  for (const char* zone : zones) {
    TScopedTz tz(zone);
    for (int64_t s : instants) {
      SCOPED_TRACE(std::string(zone) + " " + std::to_string(s));
      const std::string oracle =
          RunCommand("TZ=" + std::string(zone) + " date -d @" + std::to_string(s) +
                     " +%Y-%m-%dT%H:%M:%S%:z")
              .output;
      // Without a stored offset the local zone decides, which TScopedTz has set in this process
      // and TZ= sets for date. The cut removes the newline that date prints.
      EXPECT_EQ(oracle.substr(0, oracle.size() - 1), FormatIsoDateTime(s, 0, kUnknownUtcOffset));
    }
  }
}

TEST(Dates, StoredOffsetsAndNanoseconds) {
  // Offsets are in minutes. -210 is -03:30, which takes midnight back to 20:30 of the day before.
  // -30 must keep its minus sign although the hour part is 00. 330 moves 22:13:20 to 03:43:20 of
  // the next day. Nanoseconds are written with nine digits, 5 as 000000005, and left out when
  // zero.
  EXPECT_EQ("1970-01-01T00:00:00+00:00", FormatIsoDateTime(0, 0, 0));
  EXPECT_EQ("1969-12-31T20:30:00-03:30", FormatIsoDateTime(0, 0, -210));
  EXPECT_EQ("1969-12-31T23:30:00-00:30", FormatIsoDateTime(0, 0, -30));
  EXPECT_EQ("2023-11-15T03:43:20.000000005+05:30", FormatIsoDateTime(1700000000, 5, 330));
  EXPECT_EQ("2023-11-14T22:13:20.123456789+00:00", FormatIsoDateTime(1700000000, 123456789, 0));
  EXPECT_EQ("0002-01-01T00:00:00+00:00", FormatIsoDateTime(-62104060800, 0, 0));
  EXPECT_EQ("9999-01-02T00:00:00+24:00", FormatIsoDateTime(253370764800, 0, 1440));
  TScopedTz tz("America/St_Johns");
  // In November this zone is at -03:30, so 22:13:20 UTC becomes 18:43:20. The next check has a
  // stored offset of 60 minutes, which wins over the zone and gives 23:13:20.
  EXPECT_EQ((TLocalDateTime{2023, 11, 14, 18, 43, 20}),
            UnixToDateTimeAt(1700000000, kUnknownUtcOffset));
  EXPECT_EQ((TLocalDateTime{2023, 11, 14, 23, 13, 20}), UnixToDateTimeAt(1700000000, 60));
}

}  // namespace
}  // namespace kelvra
