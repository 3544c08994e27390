// The launch request read from the desktop program's arguments, as a table of command lines over
// one folder of files; list files in and out of the temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KelvraLaunchRequest.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;
using test::WriteFile;

// Runs ParseLaunchRequest on real files in a temporary folder and checks the chosen action, the
// resulting paths and what is left on disk. SetUp makes that folder the working directory and its
// tmp subfolder the TMPDIR, so relative arguments and the rules for list files both resolve inside
// it. The table test covers plain arguments and options. The later tests cover --file-list, where
// reading a list and deleting it afterwards are separate decisions: a list may be read and still
// be kept.
class LaunchRequestTest : public testing::Test {
 protected:
  void SetUp() override {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    mkdir((dir / "tmp").c_str(), 0700);
    mkdir((dir / "tmp/sub").c_str(), 0700);
    // Folders named like the integration's own: one as it makes them, one others may enter, one
    // not directly in the temporary folder.
    mkdir((dir / "tmp/kelvra-shell-Ab12Cd").c_str(), 0700);
    mkdir((dir / "tmp/kelvra-shell-open").c_str(), 0755);
    // mkdir's mode is cut down by the umask: under 077 the folder would come out as 0700 and look
    // private. chmod sets 0755 whatever the umask is.
    chmod((dir / "tmp/kelvra-shell-open").c_str(), 0755);
    mkdir((dir / "tmp/sub/kelvra-shell-deep").c_str(), 0700);
    mkdir((dir / "elsewhere").c_str(), 0700);
    // The target has mode 0700 and the link has a matching name, so being a link is the one thing
    // that sets this folder apart from an acceptable one.
    symlink((dir / "elsewhere").c_str(), (dir / "tmp/kelvra-shell-link").c_str());
    mkdir((dir / "folder").c_str(), 0700);
    for (const char* name : {"a.txt", "b.txt", "Project.KVC", "piece.kvd"}) {
      WriteFile(dir / name, name);
    }
    // The working directory belongs to the whole process, so it is saved here and restored in
    // TearDown; otherwise later tests would start inside this test's folder.
    ASSERT_EQ(getcwd(savedCwd, sizeof savedCwd), savedCwd);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  }
  void TearDown() override {
    ASSERT_EQ(chdir(savedCwd), 0);
    unsetenv("TMPDIR");
  }
  // "$" stands for the folder.
  std::string Expand(const std::string& text) const {
    std::string out;
    for (char c : text) out += c == '$' ? dir.Path() : std::string(1, c);
    return out;
  }

  TScopedTempDir dir;
  char savedCwd[4096] = {};
};

// One command line and its outcome. In args and paths a "$" is expanded to the test folder; an
// argument without it reaches the parser as written.
struct TLaunchCase {
  const char* label;
  std::vector<std::string> args;
  TLaunchAction action;
  std::vector<std::string> paths;
};

TEST_F(LaunchRequestTest, Table) {
  const TLaunchCase cases[] = {
      {"two files, relative and absolute", {"a.txt", "$/b.txt"}, TLaunchAction::laSplit,
       {"$/a.txt", "$/b.txt"}},
      {"duplicates kept", {"a.txt", "a.txt"}, TLaunchAction::laSplit, {"$/a.txt", "$/a.txt"}},
      {"one project, extension in capitals", {"Project.KVC"}, TLaunchAction::laProject,
       {"$/Project.KVC"}},
      {"a project among other files is split", {"Project.KVC", "a.txt"}, TLaunchAction::laSplit,
       {"$/Project.KVC", "$/a.txt"}},
      {"unite a missing piece wins over files", {"--unite", "none.kvd", "a.txt"},
       TLaunchAction::laNone, {}},
      {"unite", {"a.txt", "--unite", "piece.kvd"}, TLaunchAction::laUnite, {"$/piece.kvd"}},
      {"--unite last is ignored", {"a.txt", "--unite"}, TLaunchAction::laSplit, {"$/a.txt"}},
      {"later option replaces", {"--open", "none.kvc", "--open", "Project.KVC"},
       TLaunchAction::laProject, {"$/Project.KVC"}},
      {"options are case-sensitive", {"--UNITE", "piece.kvd"}, TLaunchAction::laSplit,
       {"$/piece.kvd"}},
      {"dashes ignored, fr dropped", {"-x", "--lang", "fr"}, TLaunchAction::laNone, {}},
      {"folders never listed", {"folder", "a.txt"}, TLaunchAction::laSplit, {"$/a.txt"}},
      {"nothing", {}, TLaunchAction::laNone, {}},
  };
  for (const TLaunchCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args;
    // "a.txt" stays relative here while its expected path is "$/a.txt", so the parser has to make
    // it absolute from the working directory set in SetUp.
    for (const std::string& arg : c.args) args.push_back(Expand(arg));
    const TLaunchRequest request = ParseLaunchRequest(args);
    EXPECT_EQ(request.action, c.action);
    std::vector<std::string> expected;
    for (const std::string& path : c.paths) expected.push_back(Expand(path));
    // The vectors are compared element by element, so the order of the arguments and repeated
    // paths count too.
    EXPECT_EQ(request.paths, expected);
  }
}

// read tells whether the list's entries reach the request, deleted whether the list file is gone
// after parsing.
struct TListCase {
  const char* label;
  const char* listPath;  // relative to the folder
  bool read;
  bool deleted;
};

// Deletion depends on both name and place. The name must match kelvra-shell-*.txt in either case,
// and the file must lie directly in the temporary folder or in a private, real kelvra-shell-
// folder directly below it. The other rows are read but kept.
TEST_F(LaunchRequestTest, ListFiles) {
  const TListCase cases[] = {
      {"ours", "tmp/kelvra-shell-00000001-0000000000000002.txt", true, true},
      {"in a subfolder of the temporary folder", "tmp/sub/kelvra-shell-1.txt", true, false},
      {"prefix in other case", "tmp/KELVRA-SHELL-1.txt", true, true},
      {"suffix in other case", "tmp/Kelvra-Shell-2.TXT", true, true},
      {"other name", "tmp/list.txt", true, false},
      {"outside the temporary folder", "kelvra-shell-1.txt", true, false},
      {"other name in a folder of its own", "tmp/kelvra-shell-Ab12Cd/list.txt", true, false},
      {"in a folder of its own", "tmp/kelvra-shell-Ab12Cd/kelvra-shell-3.txt", true, true},
      {"in a folder others may enter", "tmp/kelvra-shell-open/kelvra-shell-4.txt", true, false},
      {"in such a folder deeper down", "tmp/sub/kelvra-shell-deep/kelvra-shell-5.txt", true, false},
      {"through a link named like such a folder", "tmp/kelvra-shell-link/kelvra-shell-6.txt", true,
       false},
  };
  for (const TListCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string list = dir / c.listPath;
    // The list must not exist yet, so a file left by an earlier row can't affect the deletion
    // check below.
    ASSERT_EQ(access(list.c_str(), F_OK), -1);
    // A byte order mark, a folder, an empty line between CR LF pairs, a line ending in CR.
    WriteFile(list, "\xEF\xBB\xBF" + (dir / "a.txt") + "\r\n" + (dir / "folder") + "\r\n\r\n" +
                        (dir / "b.txt") + "\r");
    const TLaunchRequest request = ParseLaunchRequest({"--file-list", list});
    if (c.read) {
      EXPECT_EQ(request.action, TLaunchAction::laSplit);
      // Two paths remain of the list's lines: the byte order mark must not stick to the first, the
      // folder and the empty line are dropped, and the final CR is cut from the last.
      EXPECT_EQ(request.paths, (std::vector<std::string>{dir / "a.txt", dir / "b.txt"}));
    } else {
      EXPECT_EQ(request.action, TLaunchAction::laNone);
    }
    EXPECT_EQ(access(list.c_str(), F_OK) != 0, c.deleted);
  }
}

TEST_F(LaunchRequestTest, FolderOfItsOwnGoesWithTheList) {
  const std::string folder = dir / "tmp/kelvra-shell-Ab12Cd";
  const std::string list = folder + "/kelvra-shell-00000001-0000000000000002.txt";
  WriteFile(list, dir / "a.txt");
  EXPECT_EQ(ParseLaunchRequest({"--file-list", list}).paths, std::vector<std::string>{dir / "a.txt"});
  // The list was the folder's sole entry, so the folder goes with it. The mkdir below confirms
  // this, as it would fail on an existing folder.
  EXPECT_NE(access(folder.c_str(), F_OK), 0);

  // Anything else in the folder keeps it there.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteFile(list, dir / "a.txt");
  // With this second file the folder is not empty once the list is deleted, so it has to stay.
  WriteFile(folder + "/other", "keep");
  EXPECT_EQ(ParseLaunchRequest({"--file-list", list}).action, TLaunchAction::laSplit);
  EXPECT_NE(access(list.c_str(), F_OK), 0);
  EXPECT_EQ(test::ReadFile(folder + "/other"), "keep");
}

TEST_F(LaunchRequestTest, ALinkNamedLikeOursIsNeitherFollowedForDeletionNorDeleted) {
  const std::string target = dir / "precious.txt";
  WriteFile(target, dir / "a.txt");
  const std::string link = dir / "tmp/kelvra-shell-link.txt";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  ParseLaunchRequest({"--file-list", link});
  // access follows links, so this succeeds only while both the link and its target exist.
  EXPECT_EQ(access(link.c_str(), F_OK), 0);
  EXPECT_EQ(access(target.c_str(), F_OK), 0);
  EXPECT_FALSE(IsShellListFile(link));
}

TEST(LaunchActionName, Texts) {
  EXPECT_STREQ(LaunchActionName(TLaunchAction::laNone), "none");
  EXPECT_STREQ(LaunchActionName(TLaunchAction::laSplit), "split");
  EXPECT_STREQ(LaunchActionName(TLaunchAction::laUnite), "unite");
  EXPECT_STREQ(LaunchActionName(TLaunchAction::laProject), "project");
}

}  // namespace
}  // namespace kelvra
