// Names, queries, enumeration, attributes and removable-drive detection of the file layer.
// UTF-8 decoding and the temporary-name hash are checked against python3.

#include "KelvraFileAPI.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <system_error>
#include <vector>

#include "KelvraFileAPITestHook.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

// Turns bytes into lowercase hex, two digits a byte, so "\xC3\xA9" becomes "c3a9". The loop
// variable has to be unsigned: where char is signed, 0xC3 would be widened to ffffffc3 and cut by
// snprintf to "ff".
std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// One python3 run over many inputs: each input as a hex line, each answer one output line.
std::vector<std::string> PythonLines(const std::string& program,
                                     const std::vector<std::string>& inputs) {
  std::string input;
  // Hex keeps line breaks, zero bytes and broken UTF-8 inside one line of the pipe. An empty input
  // still sends an empty line, so it gets its own answer and the later answers keep their index.
  for (const std::string& item : inputs) input += Hex(item) + "\n";
  const test::TCommandResult result =
      test::RunCommand("python3 -c " + test::ShellQuote(program), input);
  EXPECT_EQ(0, result.exitCode);
  std::vector<std::string> lines;
  std::istringstream stream(result.output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // ASSERT_EQ needs a function returning void, so a wrong number of answers is recorded here and
  // the lines are returned anyway. A caller must therefore check the size or bound its loop before
  // it indexes the answers.
  EXPECT_EQ(inputs.size(), lines.size());
  return lines;
}

// ---- Utf8ToWide ----------------------------------------------------------------------------

TEST(FileApiUtf8ToWide, MatchesPythonReplaceDecodingOnCraftedAndRandomBytes) {
  std::vector<std::string> inputs = {
      "",
      "plain ascii",
      "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",  // 2, 3 and 4 bytes (surrogate pair)
      "\xFF\xFE",                                          // never valid
      "\xC0\xAF",                                          // overlong "/"
      "\xE0\x80\xAF",                                      // overlong, 3 bytes
      "\xED\xA0\x80",                                      // encoded surrogate
      "\xF4\x90\x80\x80",                                  // past U+10FFFF
      "\xE2\x82",                                          // truncated at the end
      "\xE2\x82x\xF0\x9F\x98",                             // truncated mid-text
      "\x80\xBF",                                          // lone continuations
  };
  // Bytes weighted towards lead and continuation bytes, where decoders go wrong.
  const std::vector<uint8_t> noise = test::RandomBytes(4000, 7);
  // Cuts the noise into inputs of 20 bytes, so 4000 bytes give 200 texts. The condition i + 20 <=
  // size drops a shorter rest instead of reading past the end.
  for (std::size_t i = 0; i + 20 <= noise.size(); i += 20) {
    std::string text;
    for (std::size_t k = i; k < i + 20; ++k) {
      const uint8_t b = noise[k];
      // Values below 96 become continuation bytes (10 gives 0x8A), 96 to 159 become ASCII, control
      // characters included (138 gives 0x0A, a line break), and 160 upwards stay as they are,
      // mostly lead bytes and bytes that are never valid.
      text.push_back(static_cast<char>(b < 96 ? (0x80 | (b & 0x3F)) : b < 160 ? (b & 0x7F) : b));
    }
    inputs.push_back(text);
  }
  const std::vector<std::string> expected = PythonLines(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    b = bytes.fromhex(line.strip())\n"
      "    print(b.decode('utf-8', 'replace').encode('utf-16-le').hex())\n",
      inputs);
  // Bounded by both sizes: if python3 failed, expected is shorter than inputs and the missing
  // answers must not be read.
  for (std::size_t i = 0; i < inputs.size() && i < expected.size(); ++i) {
    const std::u16string wide = Utf8ToWide(inputs[i]);
    std::string littleEndian;
    for (char16_t unit : wide) {
      // Low byte first whatever the byte order of the host, to match Python's utf-16-le, which
      // writes no byte order mark. The euro sign, U+20AC, becomes "ac20" on both sides.
      littleEndian.push_back(static_cast<char>(unit & 0xFF));
      littleEndian.push_back(static_cast<char>(unit >> 8));
    }
    EXPECT_EQ(expected[i], Hex(littleEndian)) << "input " << Hex(inputs[i]);
  }
}

// ---- AbsolutePath --------------------------------------------------------------------------

struct TAbsoluteCase {
  const char* path;
  const char* absolute;
};
// All these paths start with a slash, so the answers do not depend on the working folder. The last
// row shows that names which merely begin with dots are ordinary names: ".b" and "..c" stay.
constexpr TAbsoluteCase kAbsoluteCases[] = {
    {"/", "/"},
    {"//", "/"},
    {"/./.", "/"},
    {"/a/b", "/a/b"},
    {"/a//b/", "/a/b"},
    {"/a/./b/.", "/a/b"},
    {"/a/../b", "/a/../b"},  // a link named a would make a textual ".." wrong
    {"/a/.b/..c", "/a/.b/..c"},
};

TEST(FileApiAbsolutePath, DropsEmptyAndDotPartsAndKeepsDotDot) {
  for (const TAbsoluteCase& c : kAbsoluteCases) {
    EXPECT_EQ(c.absolute, AbsolutePath(c.path)) << c.path;
  }
}

TEST(FileApiAbsolutePath, RelativePathsStartAtTheWorkingFolder) {
  char cwd[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  // In the root folder cwd is "/", and adding "/x/y" to that would expect "//x/y". An empty base
  // gives the right "/x/y".
  const std::string base = std::string(cwd) == "/" ? std::string() : std::string(cwd);
  // An empty path means the working folder here and is no error, unlike in the existence and
  // folder queries further down, which answer false for it.
  EXPECT_EQ(std::string(cwd), AbsolutePath(""));
  EXPECT_EQ(std::string(cwd), AbsolutePath("."));
  EXPECT_EQ(base + "/x/y", AbsolutePath("./x//y/"));
  EXPECT_EQ(base + "/../x", AbsolutePath("../x"));
}

// ---- TempPieceName -------------------------------------------------------------------------

struct TTempNameCase {
  const char* label;
  std::string name;
  // Where the name is cut, the rest of the result has a fixed length: "~", 8 hex digits and the 7
  // bytes of ".kvpart", 16 in all. With 239 bytes kept that makes 255, the longest name allowed.
  int kept;  // bytes of the name kept before "~hash"; -1: plain ".kvpart"
};

std::string Repeat(char c, std::size_t n) { return std::string(n, c); }

// A name is left whole while it fits with the suffix: 248 + 7 = 255. From 249 bytes on it is cut
// to at most 239, or fewer where byte 239 lies inside a character. With 238 letters before a
// two-byte character, the character fills bytes 238 and 239, so the cut moves back to 238.
TEST(FileApiTempPieceName, LongNamesAreCutOnACharacterBoundaryAndHashed) {
  // The folder has two-byte characters of its own, and its bytes must not count towards the limit,
  // which holds for a single name and not for the path.
  const std::string folder = "/media/stick/d\xC3\xA9j\xC3\xA0/";
  const TTempNameCase cases[] = {
      {"248 bytes fit with the suffix", Repeat('a', 248), -1},
      {"248 bytes of two-byte characters", [] {
         std::string s;
         // 124 characters of 2 bytes are 248 bytes, so the name still fits. The limit counts
         // bytes, and a count of characters would put it at half its real length.
         for (int i = 0; i < 124; ++i) s += "\xC3\xA9";
         return s;
       }(), -1},
      {"249 bytes are cut to 239", Repeat('a', 249), 239},
      {"two-byte character across the cut", Repeat('a', 238) + "\xC3\xA9" + Repeat('b', 20), 238},
      {"three-byte character across the cut", Repeat('a', 237) + "\xE2\x82\xAC" + Repeat('b', 20),
       237},
      {"four-byte character ending at the cut",
       Repeat('a', 235) + "\xF0\x9F\x98\x80" + Repeat('b', 20), 239},
      {"character starting right after the cut", Repeat('a', 239) + "\xC3\xA9" + Repeat('b', 20),
       239},
      {"far past the limit", Repeat('z', 1000), 239},
  };
  std::vector<std::string> names;
  // Same order as cases, so hashes[i] belongs to cases[i]. The hash covers the name without its
  // folder, and the whole of it, including the bytes that are cut off.
  for (const TTempNameCase& c : cases) names.push_back(c.name);
  // FNV-1a 32 of the whole name, as python computes it.
  const std::vector<std::string> hashes = PythonLines(
      "import sys\n"
      "for line in sys.stdin:\n"
      "    h = 0x811C9DC5\n"
      "    for b in bytes.fromhex(line.strip()):\n"
      "        h = ((h ^ b) * 16777619) & 0xFFFFFFFF\n"
      "    print('%08X' % h)\n",
      names);
  // Fatal, because the loop below indexes hashes by the position in cases.
  ASSERT_EQ(std::size(cases), hashes.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const TTempNameCase& c = cases[i];
    SCOPED_TRACE(c.label);
    const std::string result = TempPieceName(folder + c.name);
    const std::string expected = c.kept < 0 ? folder + c.name + ".kvpart"
                                            : folder + c.name.substr(0, c.kept) + "~" + hashes[i] +
                                                  ".kvpart";
    EXPECT_EQ(expected, result);
    // Without the folder the result is one name. A character cut back to 237 gives 237 + 16 = 253,
    // so the result may be shorter than 255 but never longer.
    EXPECT_LE(result.size() - folder.size(), 255u);
  }
}

// The names have 239 + 13 = 252 bytes, over the 248 that fit, so both are cut and keep the same
// 239 letters. The hash of the full name is then the one thing that tells them apart, and its
// fixed 8 digits keep the lengths equal.
TEST(FileApiTempPieceName, NamesSharingTheKeptPrefixStayApart) {
  const std::string common = Repeat('n', 239);
  const std::string first = TempPieceName("/d/" + common + "-part-one.bin");
  const std::string second = TempPieceName("/d/" + common + "-part-two.bin");
  EXPECT_NE(first, second);
  EXPECT_EQ(first.size(), second.size());
  EXPECT_EQ("plain.bin.kvpart", TempPieceName("plain.bin"));  // no folder part at all
}

// ---- Temporaries of live runs ---------------------------------------------------------------

// A temporary another run holds stays, one nobody holds goes; a link under the name goes as a
// link, never taking the file it points to; a fifo is removed without blocking; a folder stays.
TEST(FileApiTemporaries, RemovesOnlyWhatNoLiveRunHolds) {
  TScopedTempDir dir;
  test::WriteFile(dir / "held.kvpart", "live");
  test::WriteFile(dir / "stale.kvpart", "stale");
  test::WriteFile(dir / "target", "not a temporary");
  // The target is relative and is resolved in the link's own folder, so it is the file written
  // just above. Its content is checked after the loop to show that removal did not follow the
  // link.
  ASSERT_EQ(0, symlink("target", (dir / "link.kvpart").c_str()));
  ASSERT_EQ(0, mkfifo((dir / "fifo.kvpart").c_str(), 0644));
  ASSERT_EQ(0, mkdir((dir / "folder.kvpart").c_str(), 0755));
  const int holder = ::open((dir / "held.kvpart").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The hold belongs to this open descriptor. The test keeps it open through the loop and gives
  // the hold up by closing it, with no separate call to release it.
  ASSERT_TRUE(HoldTemporary(holder));
  struct TCase {
    const char* name;
    TTemporaryRemoval expected;
    // Whether the name is still there afterwards. It is false for a removed entry and also for one
    // that was never there, so the expected result is what tells those two apart.
    bool isLeft;
  };
  const TCase cases[] = {
      {"held.kvpart", TTemporaryRemoval::Held, true},
      {"stale.kvpart", TTemporaryRemoval::Removed, false},
      {"link.kvpart", TTemporaryRemoval::Removed, false},
      {"fifo.kvpart", TTemporaryRemoval::Removed, false},
      {"folder.kvpart", TTemporaryRemoval::Failed, true},
      {"missing.kvpart", TTemporaryRemoval::Missing, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, RemoveUnheldTemporary(dir / c.name));
    struct stat st {};
    // lstat looks at the name itself. With stat, a link that stayed while its target was wrongly
    // deleted would look removed.
    EXPECT_EQ(c.isLeft, ::lstat((dir / c.name).c_str(), &st) == 0);
  }
  EXPECT_EQ("not a temporary", test::ReadFile(dir / "target"));
  EXPECT_TRUE(NamesOpenFile(dir / "held.kvpart", holder));
  EXPECT_FALSE(NamesOpenFile(dir / "target", holder));
  // Let go, the same file is a leftover like any other.
  ::close(holder);
  // The file is the one that answered Held in the loop and nothing but the descriptor has changed,
  // so a hold ends with its run and needs no clean-up of its own.
  EXPECT_EQ(TTemporaryRemoval::Removed, RemoveUnheldTemporary(dir / "held.kvpart"));
}

// A temporary that cannot be checked is left where it is: a refused open (access, descriptors,
// memory) or a lock refused for any reason but another holder (where flock is carried out by
// fcntl locks, a descriptor not open for writing is refused one) may hide a live run's file.
TEST(FileApiTemporaries, WhatCannotBeCheckedStays) {
  TScopedTempDir dir;
  const std::string temp = dir / "piece.kvpart";
  struct TCase {
    const char* label;
    TFileOp op;
    // What the hook returns for the matching operation. A value other than 0 makes that operation
    // fail with this errno, and 0 lets it go on.
    int err;
  };
  const TCase cases[] = {
      {"open refused", TFileOp::Open, EACCES},
      {"no descriptor left", TFileOp::Open, EMFILE},
      {"no memory", TFileOp::Open, ENOMEM},
      {"lock refused to a descriptor", TFileOp::Lock, EBADF},
      {"no locks", TFileOp::Lock, ENOLCK},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Written anew for each case, so a case that wrongly removed the file cannot spoil the next
    // one.
    test::WriteFile(temp, "maybe live");
    {
      // The inner block removes the hook before the file is read back. The path test keeps the
      // fault on this one temporary and off other files the same call may open.
      const test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
        return op == c.op && path == temp ? c.err : 0;
      });
      EXPECT_EQ(TTemporaryRemoval::Failed, RemoveUnheldTemporary(temp));
      EXPECT_EQ(c.err, errno);
    }
    EXPECT_EQ("maybe live", test::ReadFile(temp));
  }
  // The same with a real refusal: no descriptor left for the check.
  const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // open hands out the lowest free number, so this number, closed again at once, is the next one
  // any open would get.
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  struct rlimit kept {};
  ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &kept));
  struct rlimit tight = kept;
  // The limit is one above the highest number allowed. If the lowest free one is 3, a limit of 3
  // allows 0 to 2, all taken, and the next open fails with EMFILE. Only the soft limit is lowered,
  // so it can be raised again without privileges.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &tight));
  const TTemporaryRemoval result = RemoveUnheldTemporary(temp);
  // errno is saved first because later calls may change it. The limit is put back before the
  // results are checked, since reading the file needs a descriptor again.
  const int err = errno;
  ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &kept));
  EXPECT_EQ(TTemporaryRemoval::Failed, result);
  EXPECT_EQ(EMFILE, err);
  EXPECT_EQ("maybe live", test::ReadFile(temp));
}

// The temporary a run writes: made after a leftover nobody holds, and held; refused while another
// run holds one or creates one first, and taken by nobody else.
TEST(FileApiTemporaries, ACreatedTemporaryIsHeldAndYieldsToAnotherRun) {
  TScopedTempDir dir;
  const std::string temp = dir / "out.kvpart";
  test::WriteFile(temp, "left by a killed run");
  THeldTemporary made = CreateHeldTemporary(temp);
  ASSERT_EQ(THeldTemporaryResult::Created, made.result);
  EXPECT_TRUE(NamesOpenFile(temp, made.fd));
  // Empty content shows that the leftover was replaced by a new file and not opened and reused.
  EXPECT_EQ("", test::ReadFile(temp));
  // The test plays both runs in one process, so the hold must work against a second open in the
  // same process, not just against other processes. A leftover cannot be told from a live
  // temporary otherwise.
  EXPECT_EQ(TTemporaryRemoval::Held, RemoveUnheldTemporary(temp));
  EXPECT_EQ(THeldTemporaryResult::AnotherRunWrites, CreateHeldTemporary(temp).result);
  ::close(made.fd);
  {
    // Another run creates it between the clean-up and the exclusive create.
    int opens = 0;
    const test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      // Closing made.fd left an unheld file, so the first open of this path is the clean-up's
      // check and the second the exclusive create. The other file is written just before the
      // second goes ahead, and returning 0 lets that open run into it for real.
      if (op == TFileOp::Open && path == temp && ++opens == 2) test::WriteFile(temp, "other");
      return 0;
    });
    EXPECT_EQ(THeldTemporaryResult::AnotherRunWrites, CreateHeldTemporary(temp).result);
  }
  EXPECT_EQ("other", test::ReadFile(temp));
  {
    // Another run's clean-up locks the new one before this run can.
    int locks = 0;
    const test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      // The first lock tests the leftover "other", the second is the one on the new file. The path
      // and operation are compared before ++locks, so nothing else moves the count; the check for
      // 2 below shows that the refusal hit the intended lock.
      return op == TFileOp::Lock && path == temp && ++locks == 2 ? EWOULDBLOCK : 0;
    });
    EXPECT_EQ(THeldTemporaryResult::AnotherRunReplaced, CreateHeldTemporary(temp).result);
    EXPECT_EQ(2, locks);
  }
  {
    const test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      return op == TFileOp::Unlink && path == temp ? EACCES : 0;
    });
    made = CreateHeldTemporary(temp);
    EXPECT_EQ(THeldTemporaryResult::StaleStays, made.result);
    EXPECT_EQ(EACCES, made.err);
  }
  // Clears the file that the refused unlink left in place. The next case then starts without a
  // leftover, and its refused open is reported as Failed and not as StaleStays.
  ASSERT_EQ(0, ::unlink(temp.c_str()));
  {
    const test::TScopedFaultHook hook([&](TFileOp op, const std::string& path) {
      return op == TFileOp::Open && path == temp ? EROFS : 0;
    });
    made = CreateHeldTemporary(temp);
    EXPECT_EQ(THeldTemporaryResult::Failed, made.result);
    EXPECT_EQ(EROFS, made.err);
  }
}

// ---- Existence, size, folder creation ------------------------------------------------------

class FileApiQuery : public testing::Test {
 protected:
  // One entry of each kind the queries tell apart. The links are relative and "missing" is never
  // created, which keeps "dangling" without a target. A failed ASSERT here stops the test body
  // from running.
  void SetUp() override {
    test::WriteFile(dir / "file", "12345");
    ASSERT_EQ(0, mkdir((dir / "folder").c_str(), 0755));
    ASSERT_EQ(0, symlink("file", (dir / "link-to-file").c_str()));
    ASSERT_EQ(0, symlink("folder", (dir / "link-to-folder").c_str()));
    ASSERT_EQ(0, symlink("missing", (dir / "dangling").c_str()));
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0644));
  }
  TScopedTempDir dir;
};

TEST_F(FileApiQuery, ExistenceAndSizeByKindOfEntry) {
  struct TCase {
    const char* name;  // "" asks about the empty path
    // fileExists is true for a taken name that is no folder, so a fifo counts. The size is
    // stricter: -1 unless a regular file is behind the name, which is why fifo and dangling exist
    // but have no size.
    bool fileExists, folderExists;
    int64_t size;
  };
  const TCase cases[] = {
      {"", false, false, -1},
      {"file", true, false, 5},
      {"folder", false, true, -1},
      {"link-to-file", true, false, 5},
      {"link-to-folder", false, true, -1},
      {"dangling", true, false, -1},  // the name is taken, though nothing is behind it
      {"fifo", true, false, -1},
      {"missing", false, false, -1},
      {"file/", false, false, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty path is passed as it is, since joining it to dir would ask about the test folder
    // instead.
    const std::string path = *c.name ? dir / c.name : "";
    EXPECT_EQ(c.fileExists, LongFileExists(path));
    EXPECT_EQ(c.folderExists, LongDirectoryExists(path));
    EXPECT_EQ(c.size, LongFileSize(path));
  }
}

TEST_F(FileApiQuery, ForceDirectoriesCreatesMissingParentsButNeverThroughAFile) {
  struct TCase {
    const char* name;
    bool result;
    // Both failing rows stop at "file", which cannot become a folder. For "file/sub/deeper" the
    // first level below it is checked, where a wrong run would start to create.
    const char* mustNotExist;  // nothing may be created here
    int error;                 // errno after a failure (0: not looked at)
  };
  const TCase cases[] = {
      {"", false, nullptr, 0},
      {"folder", true, nullptr, 0},
      {"new/nested/deeper", true, nullptr, 0},
      {"trailing//slashes///", true, nullptr, 0},
      {"file/sub", false, "file/sub", EEXIST},  // a file holds the name of a folder to make
      {"file/sub/deeper", false, "file/sub", EEXIST},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = *c.name ? dir / c.name : "";
    // Cleared so that the errno of an earlier row cannot pass for the result of this one.
    errno = 0;
    EXPECT_EQ(c.result, LongForceDirectories(path));
    if (c.error != 0) {
      EXPECT_EQ(c.error, errno);
    }
    if (c.result) {
      EXPECT_TRUE(LongDirectoryExists(path));
    }
    if (c.mustNotExist) {
      EXPECT_FALSE(test::PathExists(dir / c.mustNotExist));
    }
  }
  EXPECT_EQ("12345", test::ReadFile(dir / "file"));
}

TEST_F(FileApiQuery, FolderAcceptsNewFileNeverTouchesAFileOfTheUsersAndLeavesNothing) {
  // Counts the entries of a folder; the iterator leaves out "." and "..".
  const auto entries = [](const std::string& folder) {
    return std::distance(std::filesystem::directory_iterator(folder),
                         std::filesystem::directory_iterator());
  };
  // The test file's own name is taken by a file of the user's: another name is used.
  test::WriteFile(dir / "folder/.kelvra-write-test.tmp", "mine");
  EXPECT_TRUE(FolderAcceptsNewFile(dir / "folder"));
  EXPECT_TRUE(FolderAcceptsNewFile(dir / "link-to-folder"));
  EXPECT_EQ("mine", test::ReadFile(dir / "folder/.kelvra-write-test.tmp"));
  // Both calls above tried the same folder, one directly and one through the link, so a file left
  // by either would make this 2. The 1 is the user's own file.
  EXPECT_EQ(1, entries(dir / "folder"));

  for (const char* name : {"", "missing", "file", "dangling", "fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(FolderAcceptsNewFile(*name ? dir / name : ""));
  }

  // A folder that refuses the file: false, and nothing is left behind.
  {
    // Refuses open for all paths, so trying another name cannot help. Unlike a name already taken,
    // EACCES has to end in false.
    test::TScopedFaultHook refuse(
        [](TFileOp op, const std::string&) { return op == TFileOp::Open ? EACCES : 0; });
    EXPECT_FALSE(FolderAcceptsNewFile(dir / "folder"));
  }
  EXPECT_EQ(1, entries(dir / "folder"));
}

// ---- Enumeration ---------------------------------------------------------------------------

class FileApiFind : public testing::Test {
 protected:
  void SetUp() override {
    // "movie 2.mkv.001" is there to catch shell-style matching: read as a set of characters,
    // "[2020]" would match the single "2" and find this file in place of the two with brackets.
    for (const char* name : {"movie [2020].mkv.001", "movie [2020].mkv.002", "movie 2.mkv.001",
                             ".hidden.001", "other.txt"}) {
      test::WriteFile(dir / name, "abc");
    }
    // Seven bytes, unlike the 3 of the other files and the 6 of the link text "ro.001", so a size
    // of 7 for link.001 can come from nowhere but the file behind it. The mode is changed after
    // writing, as a read-only file could refuse the write.
    test::WriteFile(dir / "ro.001", "1234567");
    ASSERT_EQ(0, chmod((dir / "ro.001").c_str(), 0444));
    ASSERT_EQ(0, mkdir((dir / "sub.001").c_str(), 0755));
    ASSERT_EQ(0, symlink("ro.001", (dir / "link.001").c_str()));
    ASSERT_EQ(0, symlink("sub.001", (dir / "dirlink.001").c_str()));
  }

  // Every match, sorted; the errno of the first call when nothing matched.
  std::set<std::string> Find(const std::string& pattern, uint32_t mask, int* firstResult) {
    std::set<std::string> names;
    TSearchRec rec;
    *firstResult = LongFindFirst(pattern, mask, rec);
    // 0 means rec holds a match, and anything else ends the loop. The search is closed even when
    // the first call found nothing. The set makes the comparison independent of the order in which
    // the folder is read.
    for (int r = *firstResult; r == 0; r = LongFindNext(rec)) names.insert(rec.name);
    LongFindClose(rec);
    return names;
  }

  TScopedTempDir dir;
};

TEST_F(FileApiFind, PatternsMatchNamesByteForByte) {
  struct TCase {
    const char* pattern;
    uint32_t mask;
    std::set<std::string> names;
  };
  // The mask adds folders but does not filter files: kFaDirectory alone still returns all nine
  // entries, .hidden.001 among them. A pattern must cover the whole name, so "*.0" does not match
  // "movie 2.mkv.001".
  const TCase cases[] = {
      // Brackets are ordinary characters, as in Windows patterns.
      {"movie [2020].mkv.*", kFaAnyFile, {"movie [2020].mkv.001", "movie [2020].mkv.002"}},
      {"movie ?.mkv.00?", kFaAnyFile, {"movie 2.mkv.001"}},
      // Folders, and links to folders, only when the mask asks for folders.
      {"*.001", kFaArchive | kFaHidden | kFaReadOnly,
       {"movie [2020].mkv.001", "movie 2.mkv.001", ".hidden.001", "ro.001", "link.001"}},
      {"*.001", kFaAnyFile,
       {"movie [2020].mkv.001", "movie 2.mkv.001", ".hidden.001", "ro.001", "link.001", "sub.001",
        "dirlink.001"}},
      {"*", kFaDirectory, {"movie [2020].mkv.001", "movie [2020].mkv.002", "movie 2.mkv.001",
                           ".hidden.001", "other.txt", "ro.001", "sub.001", "link.001",
                           "dirlink.001"}},
      {"*.0", kFaAnyFile, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    int first = -1;
    EXPECT_EQ(c.names, Find(dir / c.pattern, c.mask, &first));
    EXPECT_EQ(c.names.empty() ? ENOENT : 0, first);
  }
  int first = 0;
  EXPECT_TRUE(Find(dir / "no-such-folder/*", kFaAnyFile, &first).empty());
  // A folder that does not exist gives the same result as a pattern without matches, so callers
  // cannot tell the two apart by this value.
  EXPECT_EQ(ENOENT, first);
}

TEST_F(FileApiFind, RecordsCarryDerivedAttributesAndNeverMarkALinkAsAFolder) {
  struct TExpect {
    uint32_t attr;
    int64_t size;
  };
  // A link carries kFaSymLink alone: neither the read-only state of ro.001 nor the folder behind
  // dirlink.001 shows in its attributes. Code that walks down into folders by kFaDirectory
  // therefore does not follow links.
  const std::pair<std::string, TExpect> expected[] = {
      {"movie 2.mkv.001", {kFaArchive, 3}},
      {".hidden.001", {kFaArchive | kFaHidden, 3}},
      {"ro.001", {kFaArchive | kFaReadOnly, 7}},
      {"sub.001", {kFaDirectory, 0}},
      {"link.001", {kFaSymLink, 7}},  // the size of what it points to
      {"dirlink.001", {kFaSymLink, 0}},
  };
  TSearchRec rec;
  int seen = 0;
  for (int r = LongFindFirst(dir / "*.001", kFaAnyFile, rec); r == 0; r = LongFindNext(rec)) {
    for (const auto& [name, want] : expected) {
      if (rec.name != name) continue;
      SCOPED_TRACE(name);
      // Matches not listed above, such as "movie [2020].mkv.001", are skipped. The count makes a
      // listed record that never turns up fail the test, where the loop alone would pass.
      ++seen;
      EXPECT_EQ(want.attr, rec.attr);
      EXPECT_EQ(want.size, rec.size);
    }
  }
  LongFindClose(rec);
  LongFindClose(rec);  // twice is harmless
  EXPECT_EQ(static_cast<int>(std::size(expected)), seen);
}

// ---- Attributes, dates, free space ---------------------------------------------------------

TEST(FileApiAttributes, ReadOnlyHiddenAndNanosecondDates) {
  TScopedTempDir dir;
  const std::string path = dir / ".dotted";
  test::WriteFile(path, "x");
  ASSERT_EQ(0, chmod(path.c_str(), 0664));
  EXPECT_EQ(kFaArchive | kFaHidden, LongFileGetAttr(path));
  EXPECT_EQ(kFaDirectory, LongFileGetAttr(dir.Path()));
  // The getter reports failure as -1, while the setters below return the error number itself,
  // ENOENT for the same missing file.
  EXPECT_EQ(-1, LongFileGetAttr(dir / "missing"));

  EXPECT_EQ(0, LongFileSetAttr(path, kFaArchive | kFaReadOnly));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // Setting read-only takes the write bits from all three classes, 0664 to 0444. Clearing it below
  // gives 0644, so the group's write bit does not come back after a round trip.
  EXPECT_EQ(0444u, st.st_mode & 07777);
  // kFaHidden was not in the attributes just set, yet it is still reported, because it comes from
  // the leading dot of the name.
  EXPECT_EQ(kFaArchive | kFaHidden | kFaReadOnly, LongFileGetAttr(path));
  // Clearing read-only gives the owner write access back, nobody else.
  EXPECT_EQ(0, LongFileSetAttr(path, kFaArchive));
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
  EXPECT_EQ(ENOENT, LongFileSetAttr(dir / "missing", kFaReadOnly));

  // All nine digits of the fraction are used, so rounding to seconds, microseconds or 100
  // nanoseconds would show.
  const timespec when{1234567890, 987654321};
  EXPECT_EQ(0, LongFileSetDate(path, when));
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(when.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(when.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(ENOENT, LongFileSetDate(dir / "missing", when));
}

TEST(FileApiAttributes, OpenFileGetsDateAndModeThroughItsDescriptor) {
  TScopedTempDir dir;
  const std::string path = dir / "f";
  test::WriteFile(path, "x");
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  const timespec access{1000000000, 5};
  const timespec times[2] = {access, access};
  // Gives both times a known old value, so that a call which touches the access time along with
  // the date is noticed.
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The name is taken by another file meanwhile: the descriptor's file still gets the metadata.
  const std::string moved = dir / "moved";
  ASSERT_EQ(0, rename(path.c_str(), moved.c_str()));
  test::WriteFile(path, "other");
  ASSERT_EQ(0, chmod(path.c_str(), 0600));

  const timespec when{1234567890, 987654321};
  // By now path names another file. The date and mode must go through fd to the moved one, and the
  // 0600 checked at the old name shows that its new file was left alone.
  EXPECT_EQ(0, SetOpenFileDateAndMode(fd, path, &when, 0444));
  struct stat st;
  ASSERT_EQ(0, stat(moved.c_str(), &st));
  EXPECT_EQ(when.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(when.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(access.tv_sec, st.st_atim.tv_sec);  // the access time is left as it was
  EXPECT_EQ(access.tv_nsec, st.st_atim.tv_nsec);
  EXPECT_EQ(0444u, st.st_mode & 07777);
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);

  // Nothing asked for, nothing changed.
  EXPECT_EQ(0, SetOpenFileDateAndMode(fd, path, nullptr, -1));
  ASSERT_EQ(0, stat(moved.c_str(), &st));
  EXPECT_EQ(when.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(0444u, st.st_mode & 07777);

  {
    test::TScopedFaultHook hook([&](TFileOp op, const std::string& p) {
      // The change is announced to the hook as a Write under the path passed in, though the file
      // has moved. A refusal comes back as the return value and stops both parts: date and mode
      // are still the earlier ones.
      return op == TFileOp::Write && p == path ? EPERM : 0;
    });
    const timespec later{1500000000, 0};
    EXPECT_EQ(EPERM, SetOpenFileDateAndMode(fd, path, &later, 0644));
  }
  ASSERT_EQ(0, stat(moved.c_str(), &st));
  EXPECT_EQ(when.tv_sec, st.st_mtim.tv_sec);
  EXPECT_EQ(0444u, st.st_mode & 07777);

  close(fd);
  // A closed descriptor is an error even though path names an existing file, so there is no
  // falling back to the name. Nothing may be opened between close and this call, or the number
  // could be in use again.
  EXPECT_EQ(EBADF, SetOpenFileDateAndMode(fd, path, &when, 0644));
}

TEST(FileApiFreeBytes, FailingQueryThrowsWithThePath) {
  TScopedTempDir dir;
  EXPECT_GT(LongFreeBytes(dir.Path()), 0);
  const std::string missing = dir / "missing";
  // Caught by hand because both the error code and the text are checked. The path has to appear in
  // quotes in the message.
  try {
    LongFreeBytes(missing);
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(ENOENT, e.code().value());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("\"" + missing + "\""));
  }
}

// ---- Removable drives ----------------------------------------------------------------------

class FileApiRemovable : public testing::Test {
 protected:
  // The root's own name holds "usb": only what lies below the root may count.
  void SetUp() override { sysRoot = dir / "usb-sys"; }
  // The root is set outside the fixture and outlives it, so it has to be reset, or later tests
  // would look in a folder that is gone. It runs after a failed assertion too.
  void TearDown() override { SetSysfsRootForTests(""); }

  // Builds a fake sysfs from entries "path=content" (a file) and "path->target" (a link);
  // "{dev}" stands for the major:minor of the test folder's file system.
  void Build(const std::vector<std::string>& entries) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.Path().c_str(), &st));
    const std::string dev =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    for (std::string entry : entries) {
      const std::size_t at = entry.find("{dev}");
      // The 5 is the length of "{dev}". Entries are taken by value because this changes them, and
      // one placeholder per entry is replaced.
      if (at != std::string::npos) entry.replace(at, 5, dev);
      const std::size_t arrow = entry.find("->");
      const std::size_t equal = entry.find('=');
      // The arrow is looked for first, so an entry with both marks is a link. The name ends at
      // whichever mark applies: "a/removable=0" gives the file a/removable with the content 0.
      const std::string path =
          sysRoot + "/" + entry.substr(0, arrow != std::string::npos ? arrow : equal);
      // Parents are made on demand and a link may be created before its target exists, so the
      // entries can come in any order.
      ASSERT_TRUE(LongForceDirectories(path.substr(0, path.rfind('/'))));
      if (arrow != std::string::npos) {
        ASSERT_EQ(0, symlink(entry.substr(arrow + 2).c_str(), path.c_str())) << path;
      } else {
        test::WriteFile(path, entry.substr(equal + 1) + "\n");
      }
    }
  }

  TScopedTempDir dir;
  std::string sysRoot;
};

TEST_F(FileApiRemovable, DiskOfThePathDecides) {
  const std::string sata = "devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/block/sda";
  // The folder name usb2 on the way to the disk is what marks this one as USB. The hub path below
  // has no such name, so there the subsystem link alone has to tell.
  const std::string usb =
      "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/block/sdb";
  const std::string hub = "devices/platform/soc/hub0";
  struct TCase {
    const char* label;
    std::vector<std::string> entries;
    bool removable;
  };
  // Link targets are relative to the link's folder: "../../" leads from dev/block to the root, and
  // five steps lead there from dm-0/slaves. A partition is judged by the flag of the disk above
  // it, a disk on USB counts as removable even with flag 0, and a mapped device is judged by what
  // it lies on. The last row describes device 1:1, not the test folder's, so its flag of 1 has no
  // effect.
  const TCase cases[] = {
      {"fixed SATA disk, partition",
       {"dev/block/{dev}->../../" + sata + "/sda1", sata + "/removable=0",
        sata + "/sda1/partition=1"},
       false},
      {"card reader, whole disk",
       {"dev/block/{dev}->../../devices/platform/mmc0/block/mmcblk0",
        "devices/platform/mmc0/block/mmcblk0/removable=1"},
       true},
      {"partition of a removable disk",
       {"dev/block/{dev}->../../" + sata + "/sda1", sata + "/removable=1",
        sata + "/sda1/partition=1"},
       true},
      {"the partition's own flag does not count",
       {"dev/block/{dev}->../../" + sata + "/sda1", sata + "/removable=0",
        sata + "/sda1/partition=1", sata + "/sda1/removable=1"},
       false},
      {"USB disk that calls itself fixed",
       {"dev/block/{dev}->../../" + usb + "/sdb1", usb + "/removable=0",
        usb + "/sdb1/partition=1"},
       true},
      {"USB bus known from the subsystem link",
       {"dev/block/{dev}->../../" + hub + "/port1/host7/block/sdc", "bus/usb/uevent=",
        hub + "/port1/subsystem->../../../../../bus/usb", hub + "/port1/host7/block/sdc/removable=0"},
       true},
      {"mapped device over a USB partition",
       {"dev/block/{dev}->../../devices/virtual/block/dm-0",
        "devices/virtual/block/dm-0/removable=0",
        "devices/virtual/block/dm-0/slaves/sdb1->../../../../../" + usb + "/sdb1",
        usb + "/removable=0", usb + "/sdb1/partition=1"},
       true},
      {"no device entry", {"dev/block/1:1->../../" + sata, sata + "/removable=1"}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The tree of the case before has to go: its dev/block link would make the new symlink fail,
    // and a leftover flag could decide the wrong case.
    test::RunCommand("rm -rf " + test::ShellQuote(sysRoot));
    Build(c.entries);
    SetSysfsRootForTests(sysRoot);
    EXPECT_EQ(c.removable, IsRemovableDrive(dir.Path()));
    // A folder still to be made lies on the disk of its nearest existing ancestor.
    EXPECT_EQ(c.removable, IsRemovableDrive(dir / "not/made/yet"));
  }
  EXPECT_FALSE(IsRemovableDrive(""));
}

}  // namespace
}  // namespace kelvra
