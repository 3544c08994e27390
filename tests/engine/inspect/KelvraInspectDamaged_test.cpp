// Damaged Kelvra sets whose given piece lost its metadata: the numbered names around it must
// never make them a raw set while another piece still says which set it belongs to. And the
// other way round: raw sets that only look damaged (a piece missing before the run or in a gap,
// a name taken by a FIFO, one Kelvra piece cut by GNU split) stay raw sets with every place
// where a piece is missing in their piece list, so that the join asks for it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraInspect.h"
#include "KelvraInspectTestSets.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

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

// Three bits of the locator's magic: the file no longer ends with a trailer at all.
void BreakLocator(const std::string& path) {
  std::string bytes = ReadFile(path);
  ASSERT_GE(bytes.size(), 32u);
  for (std::size_t at : {32u, 30u, 27u}) bytes[bytes.size() - at] ^= 0x04;
  WriteFile(path, bytes);
}

void CutTo(const std::string& path, off_t size) { ASSERT_EQ(0, ::truncate(path.c_str(), size)); }

void MakeFifo(const std::string& path) {
  ASSERT_EQ(0, ::unlink(path.c_str()));
  ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
}

// "sample-001.bin" ... as a "{ofw}-{oru}{ore}" mask names the pieces of sample.bin.
TV4SetSpec SampleSpec(int pieces) {
  TV4SetSpec spec;
  spec.originalName = "sample.bin";
  spec.mask = "{ofw}-{oru}{ore}";
  spec.pieces = pieces;
  spec.fileBytes = static_cast<std::size_t>(pieces) * 1000 - 500;
  spec.nameOf = [](int n) {
    char name[32];
    std::snprintf(name, sizeof name, "sample-%03d.bin", n);
    return std::string(name);
  };
  return spec;
}

// ---- Kelvra sets that lost metadata ----------------------------------------------------------

TEST(InspectDamagedV4, GivenPieceWithoutTrailerIsInspectedThroughItsNeighbours) {
  struct TCase {
    const char* label;
    void (*damagePiece1)(const std::string&);
  };
  const TCase cases[] = {
      {"piece 1 replaced by a FIFO", [](const std::string& p) { MakeFifo(p); }},
      {"piece 1 cut short", [](const std::string& p) { CutTo(p, 700); }},
      {"piece 1 deleted", [](const std::string& p) { ASSERT_EQ(0, ::unlink(p.c_str())); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    const TV4Set set = MakeV4Set(dir, SampleSpec(5));
    c.damagePiece1(set.paths[0]);
    BreakLocator(set.paths[2]);
    const TInspected r = Inspect(set.paths[2]);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(kSetFormatKelvra, r.info.format);
    EXPECT_TRUE(r.info.isV4Set);
    EXPECT_EQ(5u, r.info.pieceCount);
    EXPECT_EQ(set.paths[0], r.info.firstPiece);
    EXPECT_EQ(set.paths[2], r.info.pieces[2].path);  // the join names it as the damaged piece
  }
}

// Trailers whose values the decoder refuses are still trailers: a piece carrying one is a piece
// of a Kelvra set, and a set no trailer of which can be used cannot be read.
TEST(InspectDamagedV4, NeighboursWithRefusedValuesStillCount) {
  const std::pair<const char*, int64_t> offsets[] = {
      {"negative", -1}, {"overflowing", INT64_MAX - 10}, {"past the file", 1000000}};
  for (const auto& [label, offset] : offsets) {
    SCOPED_TRACE(label);
    TScopedTempDir dir;
    TV4SetSpec spec = SampleSpec(4);
    spec.editBody = [offset = offset](int, TV4Body& b) { b.offset = offset; };
    const TV4Set set = MakeV4Set(dir, spec);
    BreakLocator(set.paths[1]);
    const TInspected r = Inspect(set.paths[1]);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ("sample-002.bin has lost its metadata, but sample-001.bin is piece 1 of a Kelvra "
              "set: this piece is damaged",
              r.err);
    EXPECT_EQ(kSetFormatUnknown, r.info.format);
  }
}

// Not only the first eight: a set whose first nine pieces lost their trailers is still found.
TEST(InspectDamagedV4, EveryMemberOfTheRunIsLookedAt) {
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, SampleSpec(12));
  for (int n = 0; n < 9; ++n) CutTo(set.paths[n], 900);
  const TInspected r = Inspect(set.paths[0]);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.info.isV4Set);
  EXPECT_EQ(12u, r.info.pieceCount);
}

TEST(InspectDamagedOlder, TaggedNeighbourNamesTheDamagedPiece) {
  struct TCase {
    const char* label;
    const char* snippet;  // disk2.kvd lost its tag in each
    const char* member;
    int number;
  };
  const TCase cases[] = {
      {"piece 1 a FIFO, piece 3 tagged",
       "put('disk2.kvd', bytes(100))\n"
       "put('disk3.kvd', bytes(50) + other_tag('d.bin', 3, 50))\n"
       "import os; os.mkfifo(d + '/disk1.kvd')\n",
       "disk3.kvd", 3},
      {"piece 1 tagged, no other piece",
       "put('disk1.kvd', bytes(100) + first_tag('d.bin', 250, 0, 3, 'disk{num}.kvd', 100))\n"
       "put('disk2.kvd', bytes(100))\n"
       "put('disk3.kvd', bytes(50))\n",
       "disk1.kvd", 1},
      {"1.x piece 3 with a negative number",
       "put('disk2.kvd', bytes(100))\n"
       "put('disk3.kvd', h1_other('d.bin', -3, 10) + bytes(10))\n"
       "import os; os.mkfifo(d + '/disk1.kvd')\n",
       "disk3.kvd", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    RunPy(dir.Path(), c.snippet);
    const TInspected r = Inspect(dir / "disk2.kvd");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ("disk2.kvd has lost its metadata, but " + std::string(c.member) + " is piece " +
                  std::to_string(c.number) + " of a Kelvra set: this piece is damaged",
              r.err);
    EXPECT_EQ(kSetFormatUnknown, r.info.format);
  }
}

// ---- Raw sets that stay raw ------------------------------------------------------------------

TEST(InspectRawPlaces, MissingAndUnreadablePiecesKeepTheirPlace) {
  struct TCase {
    const char* label;
    std::vector<const char*> files;  // one byte each
    const char* fifo;                // or nullptr
    const char* given;
    std::vector<const char*> pieces;  // the set's places, in order
    std::vector<bool> readable;
    std::vector<const char*> warnings;
  };
  const TCase cases[] = {
      {"a FIFO in the middle", {"a.bin.001", "a.bin.003", "a.bin.004"}, "a.bin.002", "a.bin.004",
       {"a.bin.001", "a.bin.002", "a.bin.003", "a.bin.004"}, {true, false, true, true}, {}},
      {"a FIFO first", {"b.bin.002", "b.bin.003"}, "b.bin.001", "b.bin.003",
       {"b.bin.001", "b.bin.002", "b.bin.003"}, {false, true, true}, {}},
      {"first pieces gone", {"a.bin.003", "a.bin.004"}, nullptr, "a.bin.004",
       {"a.bin.002", "a.bin.003", "a.bin.004"}, {false, true, true},
       {"The pieces start at a.bin.003: a.bin.002 is missing before it"}},
      {"GNU split from 00", {"x01", "x02"}, nullptr, "x01", {"x01", "x02"}, {true, true}, {}},
      {"letters after aa", {"xab", "xac"}, nullptr, "xac", {"xaa", "xab", "xac"},
       {false, true, true}, {"The pieces start at xab: xaa is missing before it"}},
      {"plain numbers", {"f7.txt", "f8.txt"}, nullptr, "f8.txt", {"f6.txt", "f7.txt", "f8.txt"},
       {false, true, true}, {"The pieces start at f7.txt: f6.txt is missing before it"}},
      {"a gap before the given piece", {"a.bin.001", "a.bin.003", "a.bin.004"}, nullptr,
       "a.bin.004", {"a.bin.001", "a.bin.002", "a.bin.003", "a.bin.004"},
       {true, false, true, true},
       {"The pieces stop at a.bin.001: a.bin.002 is missing but a.bin.003 exists after it"}},
      {"two gaps", {"p.001", "p.002", "p.005", "p.007"}, nullptr, "p.001",
       {"p.001", "p.002", "p.003", "p.004", "p.005", "p.006", "p.007"},
       {true, true, false, false, true, false, true},
       {"The pieces stop at p.002: p.003 is missing but p.005 exists after it",
        "The pieces stop at p.005: p.006 is missing but p.007 exists after it"}},
      {"two gaps from the last piece", {"q.02", "q.03", "q.05", "q.06", "q.08", "q.09"}, nullptr,
       "q.09", {"q.01", "q.02", "q.03", "q.04", "q.05", "q.06", "q.07", "q.08", "q.09"},
       {false, true, true, false, true, true, false, true, true},
       {"The pieces start at q.02: q.01 is missing before it",
        "The pieces stop at q.03: q.04 is missing but q.05 exists after it",
        "The pieces stop at q.06: q.07 is missing but q.08 exists after it"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    for (const char* f : c.files) WriteFile(dir / f, std::string("x"));
    if (c.fifo) {
      ASSERT_EQ(0, ::mkfifo((dir / c.fifo).c_str(), 0600));
    }
    const TInspected r = Inspect(dir / c.given);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(kSetFormatRaw, r.info.format);
    ASSERT_EQ(c.pieces.size(), r.info.pieces.size());
    EXPECT_EQ(c.pieces.size(), r.info.pieceCount);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(dir / c.pieces[i], r.info.pieces[i].path);
      EXPECT_EQ(c.readable[i], r.info.pieces[i].exists) << c.pieces[i];
    }
    EXPECT_EQ(dir / c.files.front(), r.info.firstPiece);  // a file that exists
    EXPECT_EQ(std::vector<std::string>(c.warnings.begin(), c.warnings.end()), r.info.warnings);
  }
}

// One Kelvra piece cut by GNU split is a raw set whose result is that piece, from any part: also
// where a part's number or place is the piece's own number (disk1.kvd.01, disk3.kvd.003), and
// from the last part, which ends with the piece's trailer.
TEST(InspectRawPlaces, OneKelvraPieceCutByGnuSplitStaysRaw) {
  struct TCase {
    int piece;
    const char* splitArgs;
    std::vector<const char*> parts;
  };
  const TCase cases[] = {
      {1, "-d -n 2", {"sample-001.bin.00", "sample-001.bin.01"}},
      {3, "--numeric-suffixes=1 -a 3 -n 3",
       {"sample-003.bin.001", "sample-003.bin.002", "sample-003.bin.003"}},
      {2, "-n 4", {"sample-002.bin.aa", "sample-002.bin.ab", "sample-002.bin.ac",
                   "sample-002.bin.ad"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.splitArgs);
    TScopedTempDir dir;
    const TV4Set set = MakeV4Set(dir, SampleSpec(5));
    const std::string piece = "sample-00" + std::to_string(c.piece) + ".bin";
    ASSERT_EQ(0, RunCommand("cd " + ShellQuote(dir.Path()) + " && mkdir cut && split " +
                            c.splitArgs + " " + piece + " cut/" + piece + ".")
                     .exitCode);
    for (const char* given : c.parts) {
      SCOPED_TRACE(given);
      const TInspected r = Inspect(dir / "cut" + "/" + given);
      ASSERT_TRUE(r.ok) << r.err;
      EXPECT_EQ(kSetFormatRaw, r.info.format);
      EXPECT_EQ(dir / "cut" + "/" + c.parts.front(), r.info.firstPiece);
      EXPECT_EQ(c.parts.size(), r.info.pieceCount);
      EXPECT_EQ(piece, r.info.originalName);
      EXPECT_TRUE(r.info.warnings.empty());
    }
  }
  // The same with the older formats: a 2.x piece 1 (its tag in the last part) and a 1.x piece 1
  // (its header in the first part).
  const std::pair<const char*, const char*> older[] = {
      {"2.x", "put('p', bytes(3000) + first_tag('d.bin', 6000, 0, 2, 'disk{num}.kvd', 3000))\n"},
      {"1.x", "put('p', h1_first('d.bin', 6000, 2, '{ofw}.{oru}', 3000) + bytes(3000))\n"},
  };
  for (const auto& [label, snippet] : older) {
    SCOPED_TRACE(label);
    TScopedTempDir dir;
    RunPy(dir.Path(), snippet);
    ASSERT_EQ(0, RunCommand("cd " + ShellQuote(dir.Path()) + " && split -d -n 2 p p.").exitCode);
    for (const char* given : {"p.00", "p.01"}) {
      const TInspected r = Inspect(dir / given);
      EXPECT_EQ(kSetFormatRaw, r.info.format) << given << ": " << r.err;
    }
  }
  // A real piece that is too short for its trailer stays a Kelvra piece: it is no part of a cut.
  TScopedTempDir dir;
  const TV4Set set = MakeV4Set(dir, SampleSpec(5));
  std::string bytes = ReadFile(set.paths[1]);
  WriteFile(set.paths[1], bytes.substr(300));
  const TInspected r = Inspect(set.paths[1]);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_TRUE(r.info.isV4Set);
}

}  // namespace
}  // namespace kelvra
