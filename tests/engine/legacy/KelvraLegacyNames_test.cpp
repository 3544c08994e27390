// Piece names on the join side, and piece 1 found from another piece's number.
#include "KelvraLegacy.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraCoreNames.h"
#include "KelvraLegacyTestPy.h"
#include "KelvraPieceV4.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;

// Each row expands one mask twice: the last argument is true for the modern name and false for the
// older one. Rows with equal columns pin down where the two forms must agree.
TEST(PieceNameFromMask, ModernAndOlderForms) {
  struct TCase {
    const char* label;
    const char* mask;
    int64_t number;
    const char* original;
    const char* modern;
    const char* older;
  };
  // The older {ofw} finds the extension's text from the left and drops up to four characters
  // there, whatever the extension's length: photo.jpeg loses ".jpe" and becomes photog, and
  // .bashrc becomes hrc. The modern {ofw} cuts the last extension and leaves a name whose only dot
  // comes first. {oru} pads to three digits, so 7 gives 007 and 1234 stays 1234.
  const TCase cases[] = {
      {"three-letter extension", "{ofw}.{num}", 1, "data.txt", "data.1", "data.1"},
      {"longer extension keeps the older quirk", "{ofw}.{num}", 1, "photo.jpeg", "photo.1",
       "photog.1"},
      {"extension met earlier in the name", "{ofw}", 2, "x.txt.backup.txt", "x.txt.backup",
       "x.backup.txt"},
      {"two extensions", "{ofw}|{ore}", 1, "a.tar.gz", "a.tar|.gz", "a.tar|.gz"},
      {"no extension", "{ofw}{ore}-{num}", 3, "README", "README-3", "README-3"},
      {"placeholders in any case", "{ORF}.{Num}.{oRu}", 7, "f", "f.7.007", "f.7.007"},
      {"padding only up to three digits", "{oru}/{num}", 1234, "f", "1234/1234", "1234/1234"},
      {"braces in the name are not placeholders", "{orf}.{num}", 1, "a{oru}.txt",
       "a{oru}.txt.1", "a{oru}.txt.1"},
      {"leading dot: the split engine keeps the name", "{ofw}.{num}", 1, ".bashrc",
       ".bashrc.1", "hrc.1"},
      {"older quirk counts characters, not bytes", "{ofw}", 1, "x.\xC3\xA9t\xC3\xA9", "x",
       "x"},
      {"a folder part is dropped", "{orf}.{num}", 2, "../../etc/passwd", "passwd.2",
       "passwd.2"},
      {"backslash: a name here, a folder on Windows", "{orf}.{num}", 2, "dir\\a:b?.txt",
       "dir\\a:b?.txt.2", "a:b?.txt.2"},
      {"dot-dot names expand to nothing", "{orf}", 1, "x/..", "", ""},
      {"unknown placeholders stay", "{foo}{num", 1, "n", "{foo}{num", "{foo}{num"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.modern, PieceNameFromMask(c.mask, c.number, c.original, true));
    EXPECT_EQ(c.older, PieceNameFromMask(c.mask, c.number, c.original, false));
  }
}

// The join must find every piece under the name the split engine gave it, whatever the name.
TEST(PieceNameFromMask, ModernFormIsTheSplitEnginesName) {
  // The name holding {num} and {ORU} checks that text brought in from the original name is not
  // expanded a second time.
  const char* const names[] = {"data.txt", "photo.jpeg", ".profile", "a{num}b.{ORU}",
                               "no extension", "tar.", "we\\ird:name?.bin", "caf\xC3\xA9.txt"};
  const char* const masks[] = {"{orf}.{oru}", "{ofw}{ore}.{num}", "disk{num}.kvd",
                               "{OFW}-{Oru}{ORE}"};
  for (const char* name : names) {
    for (const char* mask : masks) {
      // 1 and 9 need two padding zeros and 10 needs one, while 1000 is already wider than three
      // digits and must not be cut.
      for (const uint64_t n : {1u, 9u, 10u, 1000u}) {
        EXPECT_EQ(ExpandPieceName(mask, name, n),
                  PieceNameFromMask(mask, static_cast<int64_t>(n), name, true))
            << name << " " << mask << " " << n;
      }
    }
  }
}

TEST(Piece1NameCandidates, PaddedThenPlainLastOccurrence) {
  struct TCase {
    const char* label;
    const char* name;
    int64_t number;
    std::vector<std::string> expected;
  };
  // The padded number is tried first and becomes 001, then the plain number becomes 1; each
  // replaces its last occurrence in the name. For p.1234 both rules match and give p.001 and p.1.
  // For a.0051 with number 5 both give a.0011, which is listed once. Number 0 yields nothing
  // although 000 is in the name.
  const TCase cases[] = {
      {"padded", "set.005", 5, {"set.001"}},
      {"plain", "disk5.kvd", 5, {"disk1.kvd"}},
      {"last occurrence", "5-5.kvd", 5, {"5-1.kvd"}},
      {"both rules give one name", "a.0051", 5, {"a.0011"}},
      {"wide number", "p.1234", 1234, {"p.001", "p.1"}},
      {"number absent", "abc", 7, {}},
      {"no number below 1", "a.000", 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, Piece1NameCandidates(c.name, c.number));
  }
}

class Piece1Finding : public ::testing::Test {
 protected:
  // Writes a complete V4 piece, three data bytes followed by its trailer, and returns its full
  // path. Using a name again replaces the earlier piece, which the tests use to change the index
  // behind one name.
  std::string PutV4(const std::string& name, const TV4SetId& id, uint32_t index) {
    TV4Body body;
    body.id = id;
    body.pieceIndex = index;
    body.pieceSize = 3;
    body.originalName = "x";
    std::vector<uint8_t> bytes = {1, 2, 3};
    const std::vector<uint8_t> trailer = BuildV4Trailer(body);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    WriteFile(dir / name, bytes);
    return dir / name;
  }
  TScopedTempDir dir;
};

TEST_F(Piece1Finding, V4ByNumberNeedsTheSameSetAndIndexOne) {
  TV4SetId id{};
  id[0] = 1;
  TV4SetId other{};
  other[0] = 2;
  // Piece 1 renamed, but the number 001 stands where piece 5 has 005.
  PutV4("holiday.001", id, 1);
  const std::string five = PutV4("renamed.005", id, 5);
  // The only candidate name is renamed.001, which does not exist yet. holiday.001 has the right
  // set and index but is not found, because the search goes by name.
  EXPECT_EQ("", FindV4Piece1ByNumber(five, 5, id));
  PutV4("renamed.001", id, 1);
  EXPECT_EQ(dir / "renamed.001", FindV4Piece1ByNumber(five, 5, id));
  // The file and its index still fit here; the set id alone rules it out.
  EXPECT_EQ("", FindV4Piece1ByNumber(five, 5, other));

  // 012 is not in the name, so the plain rule applies and 12 becomes 1, giving disk1.kvd.
  const std::string plain = PutV4("disk12.kvd", id, 12);
  PutV4("disk1.kvd", id, 2);  // wrong index
  EXPECT_EQ("", FindV4Piece1ByNumber(plain, 12, id));
  PutV4("disk1.kvd", id, 1);
  EXPECT_EQ(dir / "disk1.kvd", FindV4Piece1ByNumber(plain, 12, id));
}

TEST_F(Piece1Finding, OlderFormats) {
  const std::vector<std::vector<uint8_t>> fixtures = legacytest::PyBytesMany(
      {"bytes(10) + other_tag(number=3)", "bytes(10) + first_tag(short=True)",
       "h1_first()[:985]", "h1_first()"});
  WriteFile(dir / "old.003", fixtures[0]);
  // Only piece 3 is there, and it must not be returned as piece 1.
  EXPECT_EQ("", FindLegacyPiece1(dir / "old.003", 3, TLegacyFormat::Tags23));
  WriteFile(dir / "old.001", fixtures[1]);
  EXPECT_EQ(dir / "old.001", FindLegacyPiece1(dir / "old.003", 3, TLegacyFormat::Tags23));
  // old.001 holds a tag, not a 1.x header, so the same name is refused when the other format is
  // asked for.
  EXPECT_EQ("", FindLegacyPiece1(dir / "old.003", 3, TLegacyFormat::Headers1x));

  // 1.x piece 1 needs its whole header.
  WriteFile(dir / "v1.dat", fixtures[2]);
  // v4.dat is never written: its path and number are enough to derive v1.dat.
  EXPECT_EQ("", FindLegacyPiece1(dir / "v4.dat", 4, TLegacyFormat::Headers1x));
  WriteFile(dir / "v1.dat", fixtures[3]);
  EXPECT_EQ(dir / "v1.dat", FindLegacyPiece1(dir / "v4.dat", 4, TLegacyFormat::Headers1x));
}

TEST_F(Piece1Finding, FifoCandidateIsNotWaitedOn) {
  // Opening a FIFO for reading blocks until a writer comes, so a search that simply opened its
  // candidate would hang here. The FIFO must really exist, or the empty results below would only
  // show that f.001 is absent.
  ASSERT_EQ(0, mkfifo((dir / "f.001").c_str(), 0600));
  EXPECT_EQ("", FindLegacyPiece1(dir / "f.002", 2, TLegacyFormat::Tags23));
  EXPECT_EQ("", FindLegacyPiece1(dir / "f.002", 2, TLegacyFormat::Headers1x));
  EXPECT_EQ("", FindV4Piece1ByNumber(dir / "f.002", 2, TV4SetId{}));
}

}  // namespace
}  // namespace kelvra
