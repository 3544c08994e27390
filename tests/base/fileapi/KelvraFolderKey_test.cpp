// Whether two destination paths will be one folder. The file system is the oracle: after the
// key is taken, both folders are made with the system's own "mkdir -p" and their identities
// compared.

#include "KelvraFolderKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

// Layout of every case, below a fresh folder:
//   real/            a folder          link  -> real
//   deep/inner/      a folder          inner -> deep/inner   (inner/.. is deep, not the top)
//   sub/             a folder          file  a plain file
void MakeLayout(const TScopedTempDir& dir) {
  ASSERT_EQ(0, ::mkdir((dir / "real").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((dir / "deep").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((dir / "deep/inner").c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((dir / "sub").c_str(), 0755));
  ASSERT_EQ(0, ::symlink("real", (dir / "link").c_str()));
  ASSERT_EQ(0, ::symlink("deep/inner", (dir / "inner").c_str()));
  test::WriteFile(dir / "file", "x");
}

bool SameByIdentity(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

struct TFolderCase {
  const char* a;
  const char* b;
  bool same;
};

constexpr TFolderCase kFolderCases[] = {
    // Not made yet, reached through a link or a "..": one folder.
    {"real/out", "link/out", true},
    {"out", "sub/../out", true},
    {"out", "nosuch/../out", true},
    {"new/x/../y", "new/y", true},
    {"inner/../out", "deep/out", true},  // ".." after a link leaves where the link points
    {"real/out", "real/./out/", true},
    {"real//out", "real/out", true},
    // Existing: by identity.
    {"real", "link", true},
    {"inner", "deep/inner", true},
    {"sub/..", ".", true},
    // Different folders.
    {"inner/../out", "out", false},
    {"real/out", "real/Out", false},  // the test folder's file system keeps case
    {"real/out", "real/other", false},
    {"real/a/b", "real/b", false},
    {"new/a/../../b", "b", true},
    {"new/a/../../b", "new/b", false},
};

TEST(FolderKey, ComparesWhatMkdirWillMake) {
  for (const TFolderCase& c : kFolderCases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    TScopedTempDir dir;
    MakeLayout(dir);
    const std::string a = dir / c.a;
    const std::string b = dir / c.b;
    EXPECT_EQ(c.same, IsSameFolder(a, b));
    EXPECT_EQ(c.same, IsSameFolder(b, a));
    // The oracle: make both and look.
    const test::TCommandResult made =
        test::RunCommand("mkdir -p -- " + test::ShellQuote(a) + " " + test::ShellQuote(b));
    ASSERT_EQ(0, made.exitCode);
    EXPECT_EQ(c.same, SameByIdentity(a, b)) << "case table disagrees with the file system";
    EXPECT_EQ(c.same, IsSameFolder(a, b)) << "after both exist";
  }
}

TEST(FolderKey, RelativePathsStartAtTheWorkingFolder) {
  TScopedTempDir dir;
  MakeLayout(dir);
  char saved[4096];
  ASSERT_NE(nullptr, ::getcwd(saved, sizeof saved));
  ASSERT_EQ(0, ::chdir(dir.Path().c_str()));
  EXPECT_TRUE(IsSameFolder("link/out", dir / "real/out"));
  EXPECT_TRUE(IsSameFolder("", dir.Path()));
  EXPECT_FALSE(IsSameFolder("out", dir / "real/out"));
  ASSERT_EQ(0, ::chdir(saved));
}

}  // namespace
}  // namespace kelvra
