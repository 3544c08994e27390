/*
 * Runs the file functions on real files in a temporary folder: reading data into a variable,
 * appending text, expanding a template into a file, telling size or checksum, and deciding whether
 * an installed file is moved or skipped. Results mostly come back through a named variable of the
 * context, so the tests set variables, call a function and read the variable again. Derived
 * fixtures add a path too long for one system call and a set of file rules. Shell tools such as
 * truncate, gzip and python3 make the huge files and compute checksums independently, so they must
 * be installed.
 */
#include "XrFileExports.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "XrFileSystem.h"
#include "XrTestContext.h"

namespace kelvra::xr {
namespace {

using kelvra::test::PathExists;
using kelvra::test::ReadFile;
using kelvra::test::RunCommand;
using kelvra::test::ShellQuote;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;
using test::TTestContext;
using test::U;

class XrFileExportsTest : public ::testing::Test {
 protected:
  TScopedTempDir dir;
  TTestContext t{dir.Path()};
};

TEST_F(XrFileExportsTest, ReadDataTakesOneLineOrTheWholeRest) {
  WriteFile(dir / "in.txt", "first\r\nsecond\n");
  ASSERT_TRUE(ReadDataFromFile(t.context, U(dir / "in.txt"), u"LINE", 0));
  EXPECT_EQ("first", t.Value("LINE"));
  // Each call starts at the beginning of the file again, so this one returns the first line too,
  // with its line ends unchanged.
  ASSERT_TRUE(ReadDataFromFile(t.context, U(dir / "in.txt"), u"ALL", kReadWholeRest));
  EXPECT_EQ("first\r\nsecond\n", t.Value("ALL"));
}

TEST_F(XrFileExportsTest, ReadDataDecodesUtf16AndAnsi) {
  // Four little-endian units without a byte order mark, so only the flag tells the encoding. The
  // length is given because the literal holds zeros.
  WriteFile(dir / "u16.txt", std::string("h\0\xE9\0\n\0x\0", 8));
  ASSERT_TRUE(ReadDataFromFile(t.context, U(dir / "u16.txt"), u"V", kReadUtf16Le));
  EXPECT_EQ("h\xC3\xA9", t.Value("V"));
  // Neither byte is valid UTF-8 here. With flag 1 they are read as Windows-1252, where 0x80 is the
  // euro sign.
  WriteFile(dir / "ansi.txt", "\x80 \xE9");
  ASSERT_TRUE(ReadDataFromFile(t.context, U(dir / "ansi.txt"), u"V", 1));
  EXPECT_EQ("\xE2\x82\xAC \xC3\xA9", t.Value("V"));  // € é
}

// Bytes this process has read so far (its "rchar"), or -1 when the system does not say.
long long BytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  // Each line is a name with its colon and a number, so the key is compared with the colon. If the
  // file can't be opened, the first read fails and the result is -1.
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// Linux gives this figure in KiB. It is a high-water mark that never falls, so only its growth
// between two calls tells anything.
long PeakResidentKiB() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A line read from the start of a sparse file of several GiB: only as far as the line is read,
// and memory stays flat. The files are made with truncate.
TEST_F(XrFileExportsTest, ReadDataReadsOnlyAsFarAsTheLineInAHugeFile) {
  // Each start is followed by zeros up to the full size. The ANSI case also shows that a lone CR
  // ends a line.
  const struct { const char* label; std::string start; std::int64_t flags; const char* value; } cases[] = {
      {"UTF-8 line", "first line\r\nsecond\n", 0, "first line"},
      {"UTF-16 line", std::string("h\0i\0\n\0x\0", 8), kReadUtf16Le, "hi"},
      {"ANSI line", "\x80 1\rrest", 1, "\xE2\x82\xAC 1"},
      {"zeros only, a line", "", 0, ""},       // a text ends at its first zero
      {"zeros only, the whole rest", "", kReadWholeRest, ""},
  };
  const long peakBefore = PeakResidentKiB();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = dir / "huge.bin";
    WriteFile(path, c.start);
    // 4100 MiB is just above 4 GiB, so the size does not fit in 32 bits. The added part is a hole
    // that reads as zeros and needs hardly any disk space.
    ASSERT_EQ(0, RunCommand("truncate -s 4100M " + ShellQuote(path)).exitCode);
    const long long readBefore = BytesReadByThisProcess();
    ASSERT_TRUE(ReadDataFromFile(t.context, U(path), u"LINE", c.flags));
    const long long readAfter = BytesReadByThisProcess();
    const std::string value = t.Value("LINE");
    // A longer value is replaced by its length, so that a failure does not print gigabytes of
    // zeros.
    EXPECT_EQ(c.value, value.size() < 4096 ? value : std::to_string(value.size()) + " bytes");
    if (readBefore >= 0) {
      // Up to 1 MiB leaves room for block-wise reading and for the read of /proc itself, yet is
      // far below the file's size.
      EXPECT_LT(readAfter - readBefore, 1 << 20);
    }
    std::remove(path.c_str());
  }
  // Both sides are in KiB, so the limit is 64 MiB for all cases together.
  EXPECT_LT(PeakResidentKiB() - peakBefore, 64 * 1024);
}

// A path of 5054 characters, made from a folder descriptor as the system refuses it whole.
class XrLongPathTest : public XrFileExportsTest {
 protected:
  // Linux refuses a path of more than 4096 bytes in one call, so each folder is made and opened
  // relative to the descriptor of the one above it.
  void SetUp() override {
    int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    deep = dir.Path();
    const std::string name(249, 'd');
    // Each round adds 251 characters, a slash and a name of 250, which keeps below the usual limit
    // of 255 for one name. The loop ends with deep between 4799 and 5049 characters long, which
    // leaves 254 to 4 for the file's name, so that fits as well.
    for (int level = 0; deep.size() + 1 + name.size() + 1 + std::strlen("f.txt") <= 5054; ++level) {
      // The letter only tells the levels apart; the first folder ends in 'a', which TearDown
      // relies on.
      const std::string part = name + static_cast<char>('a' + level);
      ASSERT_EQ(0, ::mkdirat(folder, part.c_str(), 0755));
      const int next = ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(folder);
      ASSERT_GE(next, 0);
      // The parent is closed by now, so only one folder descriptor is open at a time, however deep
      // the tree gets.
      folder = next;
      deep += "/" + part;
    }
    const std::string leaf(5054 - deep.size() - 1, 'f');
    file = deep + "/" + leaf;
    const int fd = ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, ::write(fd, "abc", 3));
    ::close(fd);
    ::close(folder);
    // Guards the length arithmetic above, since a shorter path might not reach the case under
    // test.
    ASSERT_EQ(5054u, file.size());
  }
  // The first folder's path is short enough for a command line, and rm goes down from there by
  // itself.
  void TearDown() override { RunCommand("rm -rf " + ShellQuote(dir / std::string(249, 'd') + "a")); }

  // A file's bytes below the deep folder, read through descriptors.
  std::string ReadBelow(const std::string& leaf) {
    // Stays empty when a folder or the file can't be opened, so a failure shows up as a wrong
    // content in the caller's comparison.
    std::string result;
    int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Skips the leading slash, since the walk already starts from an open root folder.
    std::size_t at = 1;
    const std::string path = deep + "/" + leaf;
    // Opens one folder per slash. A failed openat leaves folder at -1, which ends the loop and
    // also prevents the open of the leaf.
    for (std::size_t slash; folder >= 0 && (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
      const int next = ::openat(folder, path.substr(at, slash - at).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(folder);
      folder = next;
    }
    const int fd = folder >= 0 ? ::openat(folder, path.substr(at).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    char buffer[256];
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0;) result.append(buffer, got);
    if (fd >= 0) ::close(fd);
    if (folder >= 0) ::close(folder);
    return result;
  }

  // Path of the deepest folder, without a slash at its end.
  std::string deep;
  // Path of the file that SetUp fills with "abc"; its three bytes explain the size and checksum
  // expected below.
  std::string file;
};

TEST_F(XrLongPathTest, FilesOfLongPathsAreReadWrittenAndMeasured) {
  // Mode 1 gives the size, -2 for a folder and -1 for a missing file; mode 0 gives the CRC-32, or
  // an empty text for a missing file.
  const struct { std::string path; std::int64_t mode; const char* value; } infos[] = {
      {file, 1, "3"}, {file, 0, "352441C2"}, {deep, 1, "-2"}, {deep + "/missing", 1, "-1"},
      {deep + "/missing", 0, ""}};
  for (const auto& c : infos) {
    // Only the last ten characters are shown, as the whole path would flood the message.
    SCOPED_TRACE(c.path.substr(c.path.size() - 10) + " mode " + std::to_string(c.mode));
    GetFileInfo(t.context, U(c.path), c.mode, u"INFO");
    EXPECT_EQ(c.value, t.Value("INFO"));
  }
  ASSERT_TRUE(ReadDataFromFile(t.context, U(file), u"LINE", 0));
  EXPECT_EQ("abc", t.Value("LINE"));
  ASSERT_TRUE(WriteDataToFile(t.context, U(deep + "/out.txt"), u"Hi", 1));
  EXPECT_EQ("Hi\r\n", ReadBelow("out.txt"));
  t.Set("X", "x");
  WriteFile(dir / "template.txt", "%X%!");
  // The target already holds "Hi" from the step before; it must be replaced, not appended to.
  ReplaceVarInFile(t.context, U(dir / "template.txt"), U(deep + "/out.txt"), 0);
  EXPECT_EQ("x!\r\n", ReadBelow("out.txt"));
  // The source must be read completely before the target is replaced. Its CRLF must also stay one
  // line end and not become CR CR LF.
  ReplaceVarInFile(t.context, U(deep + "/out.txt"), U(deep + "/out.txt"), 0);  // onto itself
  EXPECT_EQ("x!\r\n", ReadBelow("out.txt"));
  EXPECT_TRUE(IsFileWithBytes(file));
}

TEST_F(XrFileExportsTest, ReadDataOfAMissingFileCreatesNothing) {
  // The old value shows whether a failed read touches the variable.
  t.Set("V", "kept");
  EXPECT_FALSE(ReadDataFromFile(t.context, U(dir / "missing.txt"), u"V", 0));
  EXPECT_FALSE(PathExists(dir / "missing.txt"));
  EXPECT_EQ("kept", t.Value("V"));
  EXPECT_FALSE(ReadDataFromFile(t.context, U(dir.Path()), u"V", 0));  // a folder
}

TEST_F(XrFileExportsTest, WriteDataAppendsExpandedTextAndCrLfOnlyForFlagOne) {
  t.Set("NAME", "Ann");
  const std::u16string file = U(dir / "out.txt");
  ASSERT_TRUE(WriteDataToFile(t.context, file, u"Hi %NAME%", 1));
  // The second call appends to the file the first one created, and flag 2 adds no line end.
  ASSERT_TRUE(WriteDataToFile(t.context, file, u"!", 2));
  EXPECT_EQ("Hi Ann\r\n!", ReadFile(dir / "out.txt"));
  // Missing parent folders are not created; the call fails instead.
  EXPECT_FALSE(WriteDataToFile(t.context, U(dir / "no/such/folder.txt"), u"x", 1));
}

TEST_F(XrFileExportsTest, FileCrcMatchesZlibAndTheGzipTrailer) {
  WriteFile(dir / "abc", "abc");
  GetFileInfo(t.context, U(dir / "abc"), 0, u"CRC");
  EXPECT_EQ("352441C2", t.Value("CRC"));
  WriteFile(dir / "empty", "");
  GetFileInfo(t.context, U(dir / "empty"), 0, u"CRC");
  // Even a checksum of zero is written with all eight digits.
  EXPECT_EQ("00000000", t.Value("CRC"));

  // Larger than one read block: python's zlib and the CRC in gzip's trailer are the oracles.
  WriteFile(dir / "big", kelvra::test::RandomBytes(3 * 1048576 + 17, 5));
  GetFileInfo(t.context, U(dir / "big"), 0, u"CRC");
  // Python prints the same eight upper-case digits plus a line break, which the comparison adds on
  // its side.
  const auto py = RunCommand("python3 -c 'import sys,zlib; print(\"%08X\" % zlib.crc32(open(sys.argv[1],\"rb\").read()))' " +
                             ShellQuote(dir / "big"));
  ASSERT_EQ(0, py.exitCode);
  EXPECT_EQ(py.output, t.Value("CRC") + "\n");
  // A gzip file ends with the CRC-32 and the length, four little-endian bytes each, so the first
  // four of the last eight are the checksum. On a little-endian machine od prints them as one
  // number, in lower case, hence the conversion below.
  const auto gz = RunCommand("gzip -c " + ShellQuote(dir / "big") + " | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' \\n'");
  ASSERT_EQ(0, gz.exitCode);
  std::string upper = gz.output;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  EXPECT_EQ(upper, t.Value("CRC"));

  // The variable still holds the checksum of the big file, so the empty result shows that it is
  // cleared.
  GetFileInfo(t.context, U(dir / "missing"), 0, u"CRC");
  EXPECT_EQ("", t.Value("CRC"));
}

TEST_F(XrFileExportsTest, FileSizeModeTellsFoldersAndMissingFiles) {
  WriteFile(dir / "five", "12345");
  const struct { std::string path; const char* value; } cases[] = {
      {dir / "five", "5"}, {dir.Path(), "-2"}, {dir / "missing", "-1"}};
  for (const auto& c : cases) {
    GetFileInfo(t.context, U(c.path), 1, u"SIZE");
    EXPECT_EQ(c.value, t.Value("SIZE")) << c.path;
  }
  // Mode 2 is neither checksum nor size and must leave the variable alone.
  t.Set("SIZE", "untouched");
  GetFileInfo(t.context, U(dir / "five"), 2, u"SIZE");
  EXPECT_EQ("untouched", t.Value("SIZE"));
}

class XrCheckFilePropTest : public XrFileExportsTest {
 protected:
  void SetUp() override {
    // After the comment line each rule takes five lines, starting with the path below DESTPATH,
    // the target folder and a condition. The variables are set only after parsing, so the rules
    // must keep %SYS% and %C1% unexpanded until a file is checked.
    t.context.fileProps.Parse(
        u"; comment\n"
        u"bin/x.so\n%SYS%\n\n\n0\n"
        u"bin/skip.so\n%SYS%\n%C1%\n\n0\n"
        u"doc/readme\n\n\n%C2%\n1\n");
    t.Set("DESTPATH", "/opt/App");
    t.Set("SYS", "/usr/lib");
    t.Set("C1", "0");
    t.Set("C2", "1");
  }
  // Hands the path over in a buffer that CheckFileProp may rewrite, and returns its code: 2 for a
  // moved file, 1 for one that stays, 0 for one to skip. The size is in bytes, so 512 means 256
  // units; the path with its final zero must fit.
  std::int64_t Check(const std::string& path, std::u16string* after, std::int64_t bytes = 512) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(bytes / 2) + 4, u'#');
    const std::u16string text = U(path);
    std::copy(text.begin(), text.end(), buffer.begin());
    buffer[text.size()] = 0;
    const std::int64_t result = CheckFileProp(t.context, buffer.data(), bytes);
    *after = std::u16string(buffer.data());
    return result;
  }
};

TEST_F(XrCheckFilePropTest, TargetFolderMovesTheFile) {
  std::u16string after;
  // Without the prefix "/opt/App/" the path is "bin/x.so", which matches the first rule. Only the
  // file's name is carried over to the target folder.
  EXPECT_EQ(2, Check("/opt/App/bin/x.so", &after));
  EXPECT_EQ(u"/usr/lib/x.so", after);
}

TEST_F(XrCheckFilePropTest, ConditionZeroSkipsEvenWithATargetFolder) {
  std::u16string after;
  // %C1% expands to 0, and that wins over the target folder, so the buffer keeps its path.
  EXPECT_EQ(0, Check("/opt/App/bin/skip.so", &after));
  EXPECT_EQ(u"/opt/App/bin/skip.so", after);
  EXPECT_EQ(1, Check("/opt/App/doc/readme", &after));
  // A file that no rule names is installed where it is.
  EXPECT_EQ(1, Check("/opt/App/bin/other.so", &after));
}

TEST_F(XrCheckFilePropTest, InstallFolderPrefixIsRemovedOnlyAtTheStartAndWithCase) {
  std::u16string after;
  // A rule for bin/x.so exists, so a 2 in either check would mean that the prefix was removed
  // wrongly.
  EXPECT_EQ(1, Check("/opt/app/bin/x.so", &after));            // other case: another folder
  EXPECT_EQ(1, Check("/tmp/opt/App/bin/x.so", &after));        // not at the start
}

TEST_F(XrCheckFilePropTest, SmallBufferIsNeverOverrun) {
  t.context.fileProps.Parse(u"x\n/a/very/long/folder\n\n\n0\n");
  std::vector<char16_t> buffer(20, u'#');
  const std::u16string text = u"/opt/App/x";  // 10 units; the caller's buffer holds 12
  std::copy(text.begin(), text.end(), buffer.begin());
  buffer[text.size()] = 0;
  // 24 bytes are 12 units, but the new path "/a/very/long/folder/x" has 21. It is cut to 11 units
  // and a final zero, and the code is still 2.
  EXPECT_EQ(2, CheckFileProp(t.context, buffer.data(), 24));
  EXPECT_EQ(u"/a/very/lon", std::u16string(buffer.data()));
  // The first unit beyond the stated size must keep its filler.
  EXPECT_EQ(u'#', buffer[12]);
}

TEST_F(XrFileExportsTest, ReplaceVarInFileModesTreatBackslashes) {
  t.Set("P", "a\\b");
  WriteFile(dir / "src.txt", "C:\\dir\\%P%\nsecond %P%");
  ReplaceVarInFile(t.context, U(dir / "src.txt"), U(dir / "mode1.txt"), 1);
  EXPECT_EQ("C:\\dir\\a\\\\b\r\nsecond a\\\\b\r\n", ReadFile(dir / "mode1.txt"));
  ReplaceVarInFile(t.context, U(dir / "src.txt"), U(dir / "mode0.txt"), 0);
  EXPECT_EQ("C:\\dir\\a\\b\r\nsecond a\\b\r\n", ReadFile(dir / "mode0.txt"));
}

TEST_F(XrFileExportsTest, ReplaceVarInFileOnItselfKeepsContentAndMode) {
  t.Set("NAME", "Ann");
  WriteFile(dir / "self.sh", "#!/bin/sh\necho %NAME%\n");
  // An unusual mode, which a newly created file would not get by chance, so its survival shows
  // that it was carried over.
  ASSERT_EQ(0, chmod((dir / "self.sh").c_str(), 0751));
  ReplaceVarInFile(t.context, U(dir / "self.sh"), U(dir / "self.sh"), 0);
  EXPECT_EQ("#!/bin/sh\r\necho Ann\r\n", ReadFile(dir / "self.sh"));
  struct stat st {};
  ASSERT_EQ(0, stat((dir / "self.sh").c_str(), &st));
  EXPECT_EQ(0751u, st.st_mode & 07777);
}

TEST_F(XrFileExportsTest, ReplacedNewFileGetsItsModeLessTheUmask) {
  WriteFile(dir / "src.txt", "x");
  // The umask belongs to the whole process, so it is put back right after the call. 0666 without
  // the bits of 027 leaves 0640.
  const mode_t mask = umask(027);
  std::string err;
  ASSERT_TRUE(kelvra::xr::WriteFileReplacing(dir / "new.txt", "y", 0666, &err)) << err;
  umask(mask);
  struct stat st {};
  ASSERT_EQ(0, stat((dir / "new.txt").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST_F(XrFileExportsTest, ReplaceVarInFileWritesNothingWhenTheSourceIsMissing) {
  WriteFile(dir / "target.txt", "keep");
  // A source that can't be read must be noticed before the target is opened for writing, or its
  // content would be lost.
  ReplaceVarInFile(t.context, U(dir / "missing.txt"), U(dir / "target.txt"), 0);
  EXPECT_EQ("keep", ReadFile(dir / "target.txt"));
}

}  // namespace
}  // namespace kelvra::xr
