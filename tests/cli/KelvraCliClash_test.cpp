/*
 * Checks the search for two planned splits that would write pieces of the same name into the same
 * folder, and the message that reports them. Each case is a list of planned sets that goes to
 * FindPieceNameClash, which answers whether there is a clash and gives the indexes of the two
 * sets. Both halves of the question are covered: whether two spellings lead to one folder,
 * existing or not, and whether two masks yield one name.
 */
#include "KelvraCliClash.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

TEST(KelvraCliClash, PlansThatWriteTheSameNames) {
  TScopedTempDir dir;
  const std::string out = dir / "out";
  std::filesystem::create_directory(out);
  std::filesystem::create_directory_symlink(out, dir / "link");
  const std::string fresh = dir / "fresh";  // does not exist yet

  // A set lists source, destination, mask and file name, then optionally the planned number of
  // pieces. With counts 3 and 12, x1 gives x11 to x13 and x gives x1 to x12, so x11 and x12 meet;
  // with 10 pieces x stops at x10 and nothing does.
  const struct {
    const char* label;
    std::vector<TPlannedSet> sets;
    bool clash;
    // When several pairs clash, the one with the lowest first index is expected: sets 1 and 2
    // clash as well in the four-set case, but 0 and 3 are reported.
    std::size_t first, second;
  } cases[] = {
      {"one stem, two extensions, default mask in the stem's subfolder",
       {{"/a/movie.mkv", fresh + "/movie", "disk{num}.kvd", "movie.mkv"},
        {"/a/movie.srt", fresh + "/movie", "disk{num}.kvd", "movie.srt"}},
       true, 0, 1},
      {"equal names from different folders with {orf}",
       {{"/x/data.bin", out, "{orf}.{oru}", "data.bin"},
        {"/y/data.bin", out, "{orf}.{oru}", "data.bin"}},
       true, 0, 1},
      {"the same folder through a link and with a trailing slash",
       {{"/x/data.bin", dir / "link/", "{orf}.{oru}", "data.bin"},
        {"/y/data.bin", out + "/.", "{orf}.{oru}", "data.bin"}},
       true, 0, 1},
      {"a folder still to be created, spelled two ways",
       {{"/x/data.bin", fresh + "/sub", "{orf}.{oru}", "data.bin"},
        {"/y/data.bin", fresh + "/./sub/", "{orf}.{oru}", "data.bin"}},
       true, 0, 1},
      {"an existing folder spelled through one still to be made",
       {{"/x/data.bin", out, "{orf}.{oru}", "data.bin"},
        {"/y/data.bin", fresh + "/../out", "{orf}.{oru}", "data.bin"}},
       true, 0, 1},
      {"{ofw} drops the extension",
       {{"/x/a.txt", out, "{ofw}.{oru}", "a.txt"}, {"/x/a.csv", out, "{ofw}.{oru}", "a.csv"}},
       true, 0, 1},
      {"different names with {orf}",
       {{"/x/a.bin", out, "{orf}.{oru}", "a.bin"}, {"/x/b.bin", out, "{orf}.{oru}", "b.bin"}},
       false, 0, 0},
      {"equal names in different folders",
       {{"/x/a.bin", out, "{orf}.{oru}", "a.bin"}, {"/y/a.bin", fresh, "{orf}.{oru}", "a.bin"}},
       false, 0, 0},
      {"names differ only in letter case",
       {{"/x/A.bin", out, "{orf}.{oru}", "A.bin"}, {"/y/a.bin", out, "{orf}.{oru}", "a.bin"}},
       false, 0, 0},
      {"the earliest pair is reported",
       {{"/x/a.bin", out, "{orf}.{oru}", "a.bin"},
        {"/x/b.bin", out, "{orf}.{oru}", "b.bin"},
        {"/y/b.bin", out, "{orf}.{oru}", "b.bin"},
        {"/y/a.bin", out, "{orf}.{oru}", "a.bin"}},
       true, 0, 3},
      // "x1" piece 1 and "x" piece 11 are both "x11": found only when the counts are known.
      {"numbers that meet, counts unknown",
       {{"/x/x1.t", out, "{ofw}{num}", "x1.t"}, {"/x/x.t", out, "{ofw}{num}", "x.t"}},
       false, 0, 0},
      {"numbers that meet, counts known",
       {{"/x/x1.t", out, "{ofw}{num}", "x1.t", 3}, {"/x/x.t", out, "{ofw}{num}", "x.t", 12}},
       true, 0, 1},
      {"numbers that would meet past the planned count",
       {{"/x/x1.t", out, "{ofw}{num}", "x1.t", 3}, {"/x/x.t", out, "{ofw}{num}", "x.t", 10}},
       false, 0, 0},
      {"a single source", {{"/x/a.bin", out, "disk{num}.kvd", "a.bin"}}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // No case has 99 sets, so an index the search forgot to set fails the comparison. Without a
    // clash the indexes are not looked at, and the zeros in the table are fillers.
    std::size_t first = 99, second = 99;
    EXPECT_EQ(c.clash, FindPieceNameClash(c.sets, first, second));
    if (c.clash) {
      EXPECT_EQ(c.first, first);
      EXPECT_EQ(c.second, second);
    }
  }
}

TEST(KelvraCliClash, Message) {
  // The folder appears once in the message, while both sources are named in the order the sets are
  // passed.
  const TPlannedSet a{"/x/data.bin", "/out", "{orf}.{oru}", "data.bin"};
  const TPlannedSet b{"/y/data.bin", "/out", "{orf}.{oru}", "data.bin"};
  EXPECT_EQ(
      "/x/data.bin and /y/data.bin would write pieces of the same names in /out: nothing was "
      "split; give each source its own destination",
      PieceNameClashMessage(a, b));
}

}  // namespace
}  // namespace kelvra
