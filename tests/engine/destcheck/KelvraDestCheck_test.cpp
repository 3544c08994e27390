// The destination check on real folders: the planned set's pieces, other sets' pieces, leftovers,
// and the budgets that bound the look at a large folder (opens counted through the file layer's
// fault hook).
#include "KelvraDestCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraFileAPI.h"
#include "KelvraPieceV4.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;

// Data followed by a V4 trailer.
std::vector<uint8_t> V4Piece(uint32_t index) {
  TV4Body body;
  // A new set id makes this a piece of some set other than the one being checked.
  body.id = NewSetIdBytes();
  body.pieceIndex = index;
  body.pieceSize = 40;
  body.fileSize = 400;
  // Pieces count from 1, so piece 3 starts at 80. The sizes describe a file of 400 bytes cut into
  // ten pieces of 40.
  body.offset = 40 * (index - 1);
  body.originalName = "other.bin";
  body.mask = "{orf}.{num}";
  std::vector<uint8_t> bytes(40, 0x5A);
  const std::vector<uint8_t> trailer = BuildV4Trailer(body);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  return bytes;
}

// Records every path the file layer opens while it lives.
class TOpenRecorder {
 public:
  TOpenRecorder() {
    // The hook captures this, so it must be removed before the object dies, which the destructor
    // does. Returning 0 lets the operation go ahead; the recorder just watches.
    SetFileFaultHookForTests([this](TFileOp op, const std::string& path) {
      if (op == TFileOp::Open) {
        std::lock_guard<std::mutex> lock(mutex);
        opened.insert(path);
      }
      return 0;
    });
  }
  ~TOpenRecorder() { SetFileFaultHookForTests(nullptr); }
  // Gives a copy made under the lock. It is a set of paths, so a file opened twice counts once.
  std::set<std::string> Opened() {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
  }

 private:
  std::mutex mutex;
  std::set<std::string> opened;
};

// Runs the check for a fixed source path that need not exist, since its name is what fills {orf}
// in a mask. A count of 0 stands for an unknown number of pieces, and an empty selection text
// selects all of them.
TDestCheck Check(const std::string& folder, const std::string& mask, int64_t count,
                 const std::string& selectionText = "") {
  TPieceSelection selection;
  // An unreadable selection marks the test as failed here, apart from the results of the check
  // itself.
  EXPECT_TRUE(ParsePieceSelection(selectionText, selection));
  TDestCheck check;
  check.existingCount = 99;  // must be cleared
  CheckDestination("/somewhere/movie.mkv", folder, mask, count, &check, selection);
  return check;
}

std::string Disk(int n) { return "disk" + std::to_string(n) + ".kvd"; }

TEST(DestCheck, MissingOrBlankFolderGivesTheEmptyRecord) {
  TScopedTempDir dir;
  // An absent folder, an empty name and a name of blanks are all treated as "nothing there", not
  // as errors.
  for (const std::string& folder : {dir / "absent", std::string(), std::string("  ")}) {
    const TDestCheck c = Check(folder, "disk{num}.kvd", 5);
    EXPECT_EQ(0, c.existingCount);
    EXPECT_TRUE(c.existing.empty());
    EXPECT_EQ(0, c.otherPieces);
    EXPECT_EQ(0, c.leftovers);
  }
}

TEST(DestCheck, ExistingPiecesCountAllAndNameTwenty) {
  TScopedTempDir dir;
  for (int n = 1; n <= 25; ++n) WriteFile(dir / Disk(n), std::string("x"));
  const TDestCheck c = Check(dir.Path() + "/", "disk{num}.kvd", 30);  // trailing "/" too
  EXPECT_EQ(25, c.existingCount);
  // The list of names stops at 20 while the count goes on to 25. The order follows piece numbers:
  // sorted as text, the twentieth name would be disk4.kvd instead of disk20.kvd.
  ASSERT_EQ(20u, c.existing.size());
  EXPECT_EQ("disk1.kvd", c.existing.front());
  EXPECT_EQ("disk20.kvd", c.existing.back());
  EXPECT_EQ(0, c.otherPieces);
}

TEST(DestCheck, SelectionCountsOnlySelectedPieces) {
  TScopedTempDir dir;
  for (int n = 1; n <= 5; ++n) WriteFile(dir / Disk(n), std::string("x"));
  // "3-" is open-ended and here means pieces 3 to 5.
  const TDestCheck c = Check(dir.Path(), "disk{num}.kvd", 5, "3-");
  EXPECT_EQ(3, c.existingCount);
  EXPECT_EQ((std::vector<std::string>{"disk3.kvd", "disk4.kvd", "disk5.kvd"}), c.existing);
  EXPECT_EQ(0, c.otherPieces);  // pieces 1 and 2 are expected names, not other pieces
}

TEST(DestCheck, UnknownCountStopsAtTheFirstGap) {
  TScopedTempDir dir;
  for (int n : {1, 2, 4}) WriteFile(dir / Disk(n), std::string("x"));
  // With no count the walk finds 1 and 2, misses 3 and stops. disk4.kvd is then no longer an
  // expected name, so it turns up among the other pieces.
  const TDestCheck c = Check(dir.Path(), "disk{num}.kvd", 0);
  EXPECT_EQ(2, c.existingCount);
  EXPECT_EQ(1, c.otherPieces);
  EXPECT_EQ("disk4.kvd", c.otherExample);
}

TEST(DestCheck, NamesAreBytesNotCaseFolded) {
  TScopedTempDir dir;
  WriteFile(dir / "DISK1.KVD", std::string("x"));
  const TDestCheck c = Check(dir.Path(), "disk{num}.kvd", 1);
  EXPECT_EQ(0, c.existingCount);  // another file on Linux
  EXPECT_EQ(1, c.otherPieces);    // ... that looks like a piece (".kvd" in any case)
}

TEST(DestCheck, MaskWithoutNumberLooksAtOneName) {
  TScopedTempDir dir;
  WriteFile(dir / "movie.mkv.part", std::string("x"));
  // Without {num} there is a single name to look for, so an unknown count causes no walk.
  const TDestCheck c = Check(dir.Path(), "{orf}.part", 0);
  EXPECT_EQ(1, c.existingCount);
  EXPECT_EQ((std::vector<std::string>{"movie.mkv.part"}), c.existing);
}

TEST(DestCheck, OtherPiecesByTrailerTagOrNumberedName) {
  TScopedTempDir dir;
  WriteFile(dir / "a.kvpart", std::string(100, 'x'));
  WriteFile(dir / "b.kvpart", std::string(100, 'x'));
  WriteFile(dir / "has-trailer.bin", V4Piece(3));
  WriteFile(dir / "plain.bin", std::string(5000, 'p'));
  WriteFile(dir / "tiny.bin", std::string(10, 't'));
  WriteFile(dir / "run.zip.001", std::string("1"));
  WriteFile(dir / "run.zip.002", std::string("2"));
  // Opening a pipe for reading blocks until a writer appears, so the check has to pass it over by
  // file type before opening anything.
  ASSERT_EQ(0, ::mkfifo((dir / "pipe.bin").c_str(), 0600));
  // A 2.x/3.x tag of another piece: signature, then zeros up to its 647 bytes.
  std::string tagged(100, 'd');
  // The explicit length 7 covers the 0x06 byte and six letters; 7 + 640 zeros make the 647 bytes.
  tagged += std::string("\x06KELVRA", 7) + std::string(640, '\0');
  WriteFile(dir / "tagged.dat", tagged);
  // Created after the files are written, so that their own opens are not recorded.
  TOpenRecorder recorder;
  const TDestCheck c = Check(dir.Path(), "disk{num}.kvd", 3);
  EXPECT_EQ(2, c.leftovers);
  EXPECT_EQ("a.kvpart", c.leftoverExample);
  EXPECT_EQ(4, c.otherPieces);  // has-trailer.bin, run.zip.001 and .002, tagged.dat
  EXPECT_EQ("has-trailer.bin", c.otherExample);
  const std::set<std::string> opened = recorder.Opened();
  // Leftovers are known by their name and the tiny file is too short to hold a tag, so neither is
  // opened. plain.bin has to be opened to find out that it has none.
  EXPECT_EQ(0u, opened.count(dir / "a.kvpart"));
  EXPECT_EQ(0u, opened.count(dir / "pipe.bin"));
  EXPECT_EQ(0u, opened.count(dir / "tiny.bin"));
  EXPECT_EQ(1u, opened.count(dir / "plain.bin"));
}

// 6000 unrelated files of 64 bytes, some with trailers, some leftovers: at most 5000 looked at,
// at most 500 opened.
TEST(DestCheck, BudgetsBoundALargeFolder) {
  TScopedTempDir dir;
  char name[64];
  for (int i = 0; i < 6000; ++i) {
    // Four padded digits make name order equal number order, which fixes the files at which each
    // budget runs out.
    std::snprintf(name, sizeof name, "f-%04d-x.bin", i);
    if (i == 100 || i == 3000) {
      WriteFile(dir / name, V4Piece(2));
    } else {
      WriteFile(dir / name, std::string(64, 'u'));
    }
  }
  WriteFile(dir / "f-4000-y.kvpart", std::string("l"));  // after 4001 files: counted
  WriteFile(dir / "f-5500-y.kvpart", std::string("l"));  // after 5000 examined: not counted
  WriteFile(dir / "f-5999-z.kvd", std::string("k"));     // beyond the budget too
  TOpenRecorder recorder;
  const TDestCheck c = Check(dir.Path(), "disk{num}.kvd", 0);
  EXPECT_EQ(0, c.existingCount);
  EXPECT_EQ(1, c.otherPieces);  // f-0100 only: f-3000 lies past the 500 opened files
  EXPECT_EQ("f-0100-x.bin", c.otherExample);
  EXPECT_EQ(1, c.leftovers);
  EXPECT_EQ("f-4000-y.kvpart", c.leftoverExample);
  std::set<std::string> opened = recorder.Opened();
  // Listing the folder is itself recorded as an open and does not belong to the file budget.
  opened.erase(dir.Path());  // the listing
  // The opens go to f-0000 through f-0499. Names are still examined after that, which is how the
  // leftover behind f-4000 is found without an open.
  EXPECT_EQ(500u, opened.size());
  EXPECT_EQ(1u, opened.count(dir / "f-0499-x.bin"));
  EXPECT_EQ(0u, opened.count(dir / "f-0500-x.bin"));
}

TEST(DestCheck, LongNumberedRunIsWalkedOnce) {
  TScopedTempDir dir;
  char name[64];
  for (int i = 1; i <= 3000; ++i) {
    std::snprintf(name, sizeof name, "clip.%04d", i);
    WriteFile(dir / name, std::string("c"));
  }
  const TDestCheck c = Check(dir.Path(), "disk{num}.kvd", 0);
  // 3000 files stay under the limit of 5000 examined, so the whole run is counted. One byte cannot
  // hold a trailer; the numbered names decide.
  EXPECT_EQ(3000, c.otherPieces);
  EXPECT_EQ("clip.0001", c.otherExample);
}

TEST(DestCheck, ListFolderFilesSortsWithoutCaseAndSkipsFolders) {
  TScopedTempDir dir;
  for (const char* n : {"b", "A", "a", "C"}) WriteFile(dir / n, std::string("x"));
  ASSERT_EQ(0, ::mkdir((dir / "B-folder").c_str(), 0700));
  // Names equal without case keep byte order, so "A" comes before "a".
  EXPECT_EQ((std::vector<std::string>{"A", "a", "b", "C"}), ListFolderFiles(dir.Path()));
  int32_t opened = 0;
  // Decided by the extension alone: no such file exists in the folder, and the counter of opened
  // files stays 0.
  EXPECT_TRUE(LooksLikePiece(dir.Path(), "x.KVD", opened));
  EXPECT_FALSE(LooksLikePiece(dir.Path(), "A", opened));  // 1 byte: not opened
  EXPECT_EQ(0, opened);
}

}  // namespace
}  // namespace kelvra
