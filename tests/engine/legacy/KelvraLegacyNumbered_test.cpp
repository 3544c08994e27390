// Raw numbered sets: counters, runs found from any piece (sets cut by GNU split), widths, gaps.
#include "KelvraLegacy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// The counter is taken from the end of the name. Digits are tried first and must number at least
// minDigits; a name ending in too few digits is not tried as letters. A letter counter takes the
// whole run of lower-case letters, so xaa splits into an empty prefix and xaa, and the choice of a
// shorter counter is left to the run search.
TEST(SplitNumberedName, Table) {
  struct TCase {
    const char* name;
    int minDigits;
    bool found;
    const char* prefix;
    const char* counter;
    bool digits;
  };
  const TCase cases[] = {
      {"x.001", 2, true, "x.", "001", true},
      {"file.5", 2, false, "", "", true},  // a counter at the end needs two digits
      {"file.5", 1, true, "file.", "5", true},
      {"xaa", 2, true, "", "xaa", false},
      {"archive.zip.ab", 2, true, "archive.zip.", "ab", false},
      {"abc1", 2, false, "", "", true},  // ends in too few digits: not tried as letters
      {"a", 2, false, "", "", true},
      {"READ", 2, false, "", "", true},
      {"", 1, false, "", "", true},
      {"42", 0, true, "", "42", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto split = SplitNumberedName(c.name, c.minDigits);
    ASSERT_EQ(c.found, split.has_value());
    // Rows that expect no counter carry only filler in their last three columns.
    if (!split) continue;
    EXPECT_EQ(c.prefix, split->prefix);
    EXPECT_EQ(c.counter, split->counter);
    EXPECT_EQ(c.digits, split->digits);
  }
}

// A fixed counter keeps its width, so 009 steps to 010 and 999 has no successor. An open one is a
// plain number: 9 steps to 10, and 007 steps to 8 without its zeros. Letters carry from the right,
// az to ba, and stop at zz. Steps other than 1 and -1 are refused.
TEST(StepCounter, Table) {
  struct TCase {
    const char* counter;
    bool digits;
    bool fixed;
    int step;
    const char* expected;  // nullptr: no such counter
  };
  // An open counter is read as a number of at most 18 digits, though stepping up may produce a
  // 19th. Fixed counters have no such limit: the 22-digit row carries through all its nines, which
  // no 64-bit integer could hold.
  const TCase cases[] = {
      {"001", true, true, 1, "002"},        {"009", true, true, 1, "010"},
      {"999", true, true, 1, nullptr},      {"000", true, true, -1, nullptr},
      {"010", true, true, -1, "009"},       {"9", true, false, 1, "10"},
      {"10", true, false, -1, "9"},         {"0", true, false, -1, nullptr},
      {"007", true, false, 1, "8"},         {"aa", false, true, -1, nullptr},
      {"az", false, true, 1, "ba"},         {"ba", false, true, -1, "az"},
      {"zz", false, true, 1, nullptr},      {"aZ", false, true, 1, nullptr},
      {"1a", true, false, 1, nullptr},      {"1a", true, true, 1, nullptr},
      {"", true, false, 1, nullptr},        {"5", true, false, 2, nullptr},
      {"999999999999999999", true, false, 1, "1000000000000000000"},
      {"1000000000000000000", true, false, -1, nullptr},  // 19 digits: not a number
      {"9999999999999999999999", true, true, 1, nullptr},
      {"0999999999999999999999", true, true, 1, "1000000000000000000000"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.counter << " " << c.step << (c.fixed ? " fixed" : ""));
    const auto next = StepCounter(c.counter, c.digits, c.fixed, c.step);
    if (c.expected == nullptr) {
      // The streamed *next is evaluated only when the check fails, and then there is a value to
      // print.
      EXPECT_FALSE(next.has_value()) << *next;
    } else {
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(c.expected, *next);
    }
  }
}

class NumberedRuns : public ::testing::Test {
 protected:
  // One byte is enough, because runs are put together from names and not from contents.
  void Touch(const std::vector<std::string>& names) {
    for (const std::string& n : names) WriteFile(dir / n, "x");
  }
  // GNU split cuts `total` bytes into pieces of `bytes` with the given options; the names it
  // wrote, in the order ls gives them (which is the counter order for every width split uses).
  static std::vector<std::string> Split(const std::string& folder, const std::string& options,
                                        int bytes, const std::string& prefix, int total = 2000) {
    // The source file is removed before ls so that the listing holds nothing but pieces; the
    // folder must therefore start empty. LC_ALL=C makes ls sort by byte value, whatever the locale
    // of the machine. Joining the commands with && lets a failure in an earlier one reach the exit
    // code.
    const std::string cmd = "cd " + ShellQuote(folder) + " && head -c " +
                            std::to_string(total) + " /dev/zero > source && split -b " +
                            std::to_string(bytes) + " " + options + " source " +
                            ShellQuote(prefix) + " && rm source && LC_ALL=C ls";
    const auto r = RunCommand(cmd);
    // This check does not stop the test, so callers assert the number of names before they rely on
    // them.
    EXPECT_EQ(0, r.exitCode) << cmd;
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < r.output.size()) {
      const std::size_t end = r.output.find('\n', start);
      // Without a final newline, end is npos and the length becomes huge; substr cuts it to what
      // is left, and the next line then ends the loop.
      names.push_back(r.output.substr(start, end - start));
      start = end == std::string::npos ? r.output.size() : end + 1;
    }
    return names;
  }
  TScopedTempDir dir;
};

TEST_F(NumberedRuns, GnuSplitSetsAreFoundFromAnyPiece) {
  struct TCase {
    const char* label;
    const char* options;
    int bytes;
    const char* prefix;
    bool digits;
    const char* first;
    const char* last;
  };
  // The default 2000 bytes fix the last counters: pieces of 100 bytes make 20, so 000 to 019 or
  // 001 to 020. Pieces of 50 bytes make 40, which is 26 from aa to az and 14 more up to bn.
  const TCase cases[] = {
      {"-d -a 3", "-d -a 3", 100, "p.", true, "000", "019"},
      {"--numeric-suffixes=1 -a 3", "--numeric-suffixes=1 -a 3", 100, "p.", true, "001", "020"},
      {"letters -a 2, past az", "-a 2", 50, "x", false, "aa", "bn"},
      {"letters after a dotted prefix", "-a 2", 500, "archive.zip.", false, "aa", "ad"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row gets its own folder, since two rows share the prefix p. and their runs would merge.
    TScopedTempDir set;
    const std::vector<std::string> names = Split(set.Path(), c.options, c.bytes, c.prefix);
    ASSERT_GE(names.size(), 2u);
    for (const std::string& given : names) {
      SCOPED_TRACE(given);
      EXPECT_TRUE(IsNumberedPieceName(set.Path(), given));
      TNumberedRun run;
      // The 2 is the least number of digits and the empty string the suffix. Whichever piece is
      // given, the run must be the same, so the search has to go both down and up from it.
      ASSERT_TRUE(FindNumberedRun(set.Path(), given, 2, "", &run));
      EXPECT_EQ(c.prefix, run.prefix);
      EXPECT_EQ(c.digits, run.digits);
      EXPECT_TRUE(run.fixedWidth);
      EXPECT_EQ(c.first, run.firstCounter);
      EXPECT_EQ(c.last, run.lastCounter);
      EXPECT_EQ(names, run.names);
      ASSERT_EQ(names.size(), run.paths.size());
      EXPECT_EQ(set / names.back(), run.paths.back());
      std::string missing, existing;
      // Nothing lies beyond a complete set, so no following piece may be reported.
      EXPECT_FALSE(FindFollowingPiece(set.Path(), run.prefix, run.lastCounter, run.suffix,
                                      run.digits, run.fixedWidth, &missing, &existing));
    }
  }
}

// Past 676 pieces a three-letter set runs xaaa..xazz, xbaa...: read as x + aa + counter it would
// stop at xazz or start at xbaa and leave pieces out.
TEST_F(NumberedRuns, LetterCounterWiderThanItsFirstRun) {
  // One-byte pieces give 700 names: 676 from xaaa to xazz, then 24 from xbaa to xbax.
  const std::vector<std::string> names = Split(dir.Path(), "-a 3", 1, "x", 700);
  ASSERT_EQ(700u, names.size());
  // These are the first and last names on both sides of the change from xazz to xbaa, where a
  // two-letter reading would go wrong.
  for (const char* given : {"xaaa", "xazz", "xbaa", "xbax"}) {
    SCOPED_TRACE(given);
    TNumberedRun run;
    ASSERT_TRUE(FindNumberedRun(dir.Path(), given, 2, "", &run));
    EXPECT_EQ("x", run.prefix);
    EXPECT_EQ("aaa", run.firstCounter);
    EXPECT_EQ("bax", run.lastCounter);
    EXPECT_EQ(names, run.names);
  }
}

TEST_F(NumberedRuns, OpenWidthSettlesOnWhatExists) {
  struct TCase {
    const char* label;
    std::vector<std::string> files;
    const char* given;
    bool fixed;
    std::vector<std::string> run;
  };
  // Given a.10, the width is still undecided, because the counter before it could be 09 or 9. The
  // file that exists settles it: a.09 makes the width fixed and leaves a.7 out, while a.9 makes it
  // numeric and leaves a.07 out. With n.20 to n.22 nothing decides, and the run is reported as not
  // fixed.
  const TCase cases[] = {
      {"09 makes it fixed", {"a.08", "a.09", "a.10", "a.11", "a.7"}, "a.10", true,
       {"a.08", "a.09", "a.10", "a.11"}},
      {"9 makes it numeric", {"a.8", "a.9", "a.10", "a.11", "a.07"}, "a.10", false,
       {"a.8", "a.9", "a.10", "a.11"}},
      {"plain numbers from 1", {"f.1", "f.2", "f.3", "f.4", "f.5", "f.6", "f.7", "f.8", "f.9",
                                "f.10", "f.11", "f.12"},
       "f.12", false,
       {"f.1", "f.2", "f.3", "f.4", "f.5", "f.6", "f.7", "f.8", "f.9", "f.10", "f.11", "f.12"}},
      {"equal steps stop at a gap", {"n.20", "n.21", "n.22"}, "n.22", false,
       {"n.20", "n.21", "n.22"}},
      {"a fixed counter reached from an open one", {"z.05", "z.06", "z.07", "z.08", "z.09",
                                                    "z.10"},
       "z.10", true, {"z.05", "z.06", "z.07", "z.08", "z.09", "z.10"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir fresh;
    for (const std::string& f : c.files) WriteFile(fresh / f, "x");
    TNumberedRun run;
    ASSERT_TRUE(FindNumberedRun(fresh.Path(), c.given, 2, "", &run));
    EXPECT_EQ(c.fixed, run.fixedWidth);
    EXPECT_EQ(c.run, run.names);
  }
}

TEST_F(NumberedRuns, SuffixAndExtensionForms) {
  Touch({"disk1.kvd", "disk2.kvd", "disk3.kvd", "file.5", "file.6", "lonely.001", "solo.aa"});
  EXPECT_TRUE(IsNumberedPieceName(dir.Path(), "disk2.kvd"));
  TNumberedRun run;
  // The caller has already taken the suffix off the given name; the run puts it back, so its names
  // are real file names. One digit is enough here because the minimum passed is 1.
  ASSERT_TRUE(FindNumberedRun(dir.Path(), "disk3", 1, ".kvd", &run));
  EXPECT_EQ((std::vector<std::string>{"disk1.kvd", "disk2.kvd", "disk3.kvd"}), run.names);
  EXPECT_EQ(".kvd", run.suffix);
  // A one-digit counter at the very end of a name is no counter.
  EXPECT_FALSE(IsNumberedPieceName(dir.Path(), "file.5"));
  // A run of one file is not a raw set.
  EXPECT_FALSE(IsNumberedPieceName(dir.Path(), "lonely.001"));
  // A lone letter counter is refused in the same way as a lone number.
  EXPECT_FALSE(IsNumberedPieceName(dir.Path(), "solo.aa"));
  // A name with a folder part is not accepted as a piece of this folder.
  EXPECT_FALSE(IsNumberedPieceName(dir.Path(), "../disk2.kvd"));
}

TEST_F(NumberedRuns, GapIsReportedWithTheFileBeyondIt) {
  struct TCase {
    const char* label;
    std::vector<std::string> files;
    bool found;
    const char* existing;
  };
  // The run ends at 002, so 003 is the missing name. The search looks up to four counters past it,
  // 004 to 007, which is why p.007 is reported and p.008 is not.
  const TCase cases[] = {
      {"next after the gap", {"p.001", "p.002", "p.004"}, true, "p.004"},
      {"fourth after the gap", {"p.001", "p.002", "p.007"}, true, "p.007"},
      {"too far", {"p.001", "p.002", "p.008"}, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir fresh;
    for (const std::string& f : c.files) WriteFile(fresh / f, "x");
    TNumberedRun run;
    ASSERT_TRUE(FindNumberedRun(fresh.Path(), "p.001", 2, "", &run));
    EXPECT_EQ((std::vector<std::string>{"p.001", "p.002"}), run.names);
    std::string missing, existing;
    EXPECT_EQ(c.found, FindFollowingPiece(fresh.Path(), run.prefix, run.lastCounter, run.suffix,
                                          run.digits, run.fixedWidth, &missing, &existing));
    // The missing name is filled in even when no file is found beyond it.
    EXPECT_EQ("p.003", missing);
    EXPECT_EQ(c.existing, existing);
  }
  // A fixed 999 has no next counter, so there is no missing name to report. The old text shows
  // that the output is cleared and not left as it was.
  std::string missing = "old", existing = "old";
  EXPECT_FALSE(FindFollowingPiece(dir.Path(), "p.", "999", "", true, true, &missing, &existing));
  EXPECT_EQ("", missing);
}

// Whatever takes a piece's name is a member that cannot be read, never the end of the run: a
// set whose middle piece became a FIFO must not shrink to the pieces around it.
TEST_F(NumberedRuns, NamesTakenByAnythingAreMembers) {
  struct TCase {
    const char* label;
    std::function<int(const std::string&)> make;
  };
  // The dangling link is the subtle row: a check that follows links would say that q.002 does not
  // exist, and the run would break there.
  const TCase cases[] = {
      {"fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }},
      {"folder", [](const std::string& p) { return mkdir(p.c_str(), 0700); }},
      {"dangling link", [](const std::string& p) { return symlink("nowhere", p.c_str()); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir fresh;
    for (const char* f : {"q.001", "q.003", "q.004"}) WriteFile(fresh / f, "x");
    // The makers return 0 on success, like the system calls they wrap. If one failed, q.002 would
    // be a real gap and the checks below would test something else.
    ASSERT_EQ(0, c.make(fresh / "q.002"));
    // Starting at both ends makes the search cross q.002 once going up and once going down.
    for (const char* given : {"q.001", "q.004"}) {
      TNumberedRun run;
      ASSERT_TRUE(FindNumberedRun(fresh.Path(), given, 2, "", &run));
      EXPECT_EQ((std::vector<std::string>{"q.001", "q.002", "q.003", "q.004"}), run.names);
      EXPECT_EQ((std::vector<std::string>{"001", "002", "003", "004"}), run.counters);
    }
  }
}

// A number is first when its value is 0 or 1 at any width, as sets may start at either. A letter
// counter is first only when all its letters are a, and an empty counter never is.
TEST(IsFirstCounter, Table) {
  struct TCase {
    const char* counter;
    bool digits;
    bool first;
  };
  const TCase cases[] = {
      {"0", true, true},     {"1", true, true},     {"2", true, false},   {"00", true, true},
      {"01", true, true},    {"02", true, false},   {"10", true, false},  {"000", true, true},
      {"001", true, true},   {"011", true, false},  {"101", true, false}, {"aa", false, true},
      {"aaa", false, true},  {"ab", false, false},  {"ba", false, false}, {"", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.counter);
    EXPECT_EQ(c.first, IsFirstCounter(c.counter, c.digits));
  }
  EXPECT_EQ(7, CounterNumber("007", true));
  EXPECT_EQ(-1, CounterNumber("ab", false));
  // This 19-digit value would fit a signed 64-bit integer, but it is over the 18-digit limit that
  // open counters have in StepCounter.
  EXPECT_EQ(-1, CounterNumber("1234567890123456789", true));
}

// Walks the set up to its end and back, with run and next taking turns as input and output so that
// each call starts from the run found before.
TEST_F(NumberedRuns, TheSetGoesOnAcrossGaps) {
  Touch({"p.001", "p.002", "p.005", "p.006", "p.008"});
  TNumberedRun run;
  ASSERT_TRUE(FindNumberedRun(dir.Path(), "p.001", 2, "", &run));
  std::vector<std::string> gap;
  TNumberedRun next;
  ASSERT_TRUE(FindRunAfterGap(dir.Path(), run, &gap, &next));
  EXPECT_EQ((std::vector<std::string>{"p.003", "p.004"}), gap);
  EXPECT_EQ((std::vector<std::string>{"p.005", "p.006"}), next.names);
  EXPECT_EQ("006", next.lastCounter);
  ASSERT_TRUE(FindRunAfterGap(dir.Path(), next, &gap, &run));
  // gap still held p.003 and p.004, so this also shows that each call replaces the list and does
  // not add to it.
  EXPECT_EQ((std::vector<std::string>{"p.007"}), gap);
  // A single file counts as a run here, unlike in IsNumberedPieceName.
  EXPECT_EQ((std::vector<std::string>{"p.008"}), run.names);
  // The output goes to next, so run still holds p.008 as the start of the way back.
  EXPECT_FALSE(FindRunAfterGap(dir.Path(), run, &gap, &next));
  // And back from the end.
  ASSERT_TRUE(FindRunBeforeGap(dir.Path(), run, &gap, &next));
  EXPECT_EQ((std::vector<std::string>{"p.007"}), gap);
  EXPECT_EQ((std::vector<std::string>{"p.005", "p.006"}), next.names);
  ASSERT_TRUE(FindRunBeforeGap(dir.Path(), next, &gap, &run));
  // Going down, the missing names are still listed in rising order.
  EXPECT_EQ((std::vector<std::string>{"p.003", "p.004"}), gap);
  EXPECT_EQ((std::vector<std::string>{"p.001", "p.002"}), run.names);
  EXPECT_EQ("001", run.firstCounter);
  EXPECT_FALSE(FindRunBeforeGap(dir.Path(), run, &gap, &next));
}

}  // namespace
}  // namespace kelvra
