// Selection, classification and the titles that follow the desktop program's language.
#include "KelvraShellExt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "KelvraPrefs.h"
#include "KelvraShellTestFixture.h"

namespace kelvra::test {
namespace {

// Follows a selection from the host's items to the words shown for it. PathsFromItems reduces the
// items to file paths, Classify picks an action from those paths with the same naming rule that
// IsPieceName is tested for, and ActionTitle and ActionToolTip word that action. The tables use
// made-up paths, so the names alone decide. The title tests change preferences or environment
// between calls and expect the next title to follow within the same process.
struct TPieceCase {
  const char* path;
  bool isPiece;
};

TEST(ShellIsPieceName, Table) {
  // A numbered piece needs at least three characters after the last dot, all of them digits: .001
  // and .1234 pass, .01 and .1a2 do not. Only the last extension of the file name counts, so
  // neither a.001.txt nor a file in the folder d.001 is a piece.
  const TPieceCase cases[] = {
      {"/d/a.kvd", true},        {"/d/a.KVD", true},        {"/d/a.001", true},
      {"/d/a.1234", true},       {"/d/a.000", true},        {"/d/a.01", false},
      {"/d/a.1a2", false},       {"/d/a.1x2", false},       {"/d/a", false},
      {"/d/a.", false},          {"/d/a.kvc", false},       {"/d/a.tar.001", true},
      {"/d/a.001.txt", false},   {"/d.001/a", false},       {"/d.kvd/a.txt", false},
      {"a.002", true},           {"/d/.001", true},         {"/d/a.kvdx", false},
  };
  for (const TPieceCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.isPiece, IsPieceName(c.path));
  }
}

struct TClassifyCase {
  const char* label;
  TPathArray paths;
  TLaunchAction action;
};

TEST(ShellClassify, Table) {
  // A project must be selected alone and uniting needs pieces throughout; other mixtures are
  // split. For example, a.001 with a.01 is a split, because two digits make no piece.
  const TClassifyCase cases[] = {
      {"nothing", {}, TLaunchAction::laNone},
      {"one project", {"/d/p.kvc"}, TLaunchAction::laProject},
      {"project in capitals", {"/d/P.KVC"}, TLaunchAction::laProject},
      {"project with another file", {"/d/p.kvc", "/d/b.txt"}, TLaunchAction::laSplit},
      {"two projects", {"/d/p.kvc", "/d/q.kvc"}, TLaunchAction::laSplit},
      {"pieces", {"/d/a.001", "/d/a.002", "/d/a.kvd"}, TLaunchAction::laUnite},
      {"one piece", {"/d/a.KVD"}, TLaunchAction::laUnite},
      {"a piece and a short number", {"/d/a.001", "/d/a.01"}, TLaunchAction::laSplit},
      {"a piece and letters", {"/d/a.001", "/d/a.1x2"}, TLaunchAction::laSplit},
      {"plain files", {"/d/a.txt", "/d/b"}, TLaunchAction::laSplit},
  };
  for (const TClassifyCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.action, Classify(c.paths));
  }
}

TEST(ShellPathsFromItems, KeepsFilesWithPathsInOrder) {
  EXPECT_TRUE(PathsFromItems(nullptr).empty());
  // The folder, marked by its closing slash, and the item without a path are dropped; the rest
  // keep the host's order and are not sorted.
  const TComPtr<IShellItemArray> items = Items({"/d/b.txt", "/d/folder/", "", "/d/a.txt"});
  // The extra parentheses stop the macro from taking the comma inside the braces as the end of its
  // argument.
  EXPECT_EQ((TPathArray{"/d/b.txt", "/d/a.txt"}), PathsFromItems(items.Get()));
}

class ShellTitles : public ShellTest {};

TEST_F(ShellTitles, EnglishWithoutCatalogue) {
  EXPECT_EQ("Split with Kelvra", ActionTitle(TLaunchAction::laSplit));
  // An empty selection has no title of its own and shares the one for splitting.
  EXPECT_EQ("Split with Kelvra", ActionTitle(TLaunchAction::laNone));
  EXPECT_EQ("Unite with Kelvra", ActionTitle(TLaunchAction::laUnite));
  EXPECT_EQ("Open project with Kelvra", ActionTitle(TLaunchAction::laProject));
  EXPECT_EQ("Open this piece set in Kelvra to unite it.", ActionToolTip(TLaunchAction::laUnite));
  EXPECT_EQ("Open this project file (.kvc) in Kelvra with its settings.",
            ActionToolTip(TLaunchAction::laProject));
  EXPECT_EQ("Open the selected files in Kelvra to split them into pieces.",
            ActionToolTip(TLaunchAction::laSplit));
}

TEST_F(ShellTitles, FollowTheLanguageChosenInTheDesktopProgram) {
  UseFixtureCatalogues();
  EXPECT_EQ("Split with Kelvra", ActionTitle(TLaunchAction::laSplit));  // no preferences yet
  ASSERT_EQ(TPrefWrite::Written, SetPref("options", R"({"language":"fr"})"));
  EXPECT_EQ("Découper avec Kelvra", ActionTitle(TLaunchAction::laSplit));
  EXPECT_EQ("Réunir avec Kelvra", ActionTitle(TLaunchAction::laUnite));
  // Changing the language a second time shows that the French titles just given are not kept.
  ASSERT_EQ(TPrefWrite::Written, SetPref("options", R"({"language":"de"})"));
  EXPECT_EQ("Mit Kelvra teilen", ActionTitle(TLaunchAction::laSplit));
  EXPECT_EQ("Unite with Kelvra", ActionTitle(TLaunchAction::laUnite));  // not in that catalogue
}

// A rewrite in place keeps inode and size; only the nanoseconds of the time tell it apart.
TEST_F(ShellTitles, RewriteInPlaceWithinTheSameSecondIsSeen) {
  UseFixtureCatalogues();
  const std::string prefs = config / "kelvra-pref.json";
  // The options are JSON text inside a JSON string, hence the escaped quotes. Both codes have two
  // letters, so the two versions of the file have the same size.
  const auto preferences = [](const char* code) {
    return std::string(R"({"TApplication":{"fmain":{"options":"{\"language\":\")") + code + R"(\"}"}}})";
  };
  WriteFile(prefs, preferences("fr"));
  // The first entry is the access time, the second the modification time. Fixed values allow the
  // very same time to be set again after the rewrite.
  timespec times[2] = {{1700000000, 100}, {1700000000, 100}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, prefs.c_str(), times, 0));
  EXPECT_EQ("Découper avec Kelvra", ActionTitle(TLaunchAction::laSplit));

  struct stat before;
  ASSERT_EQ(0, ::stat(prefs.c_str(), &before));
  {
    std::FILE* file = std::fopen(prefs.c_str(), "r+b");  // same inode, same size
    ASSERT_NE(nullptr, file);
    const std::string text = preferences("de");
    ASSERT_EQ(text.size(), std::fwrite(text.data(), 1, text.size(), file));
    std::fclose(file);
  }
  // Undoes the new modification time left by the write, so inode, size and time all match the
  // first reading and the remembered French title is still given.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, prefs.c_str(), times, 0));
  EXPECT_EQ("Découper avec Kelvra", ActionTitle(TLaunchAction::laSplit));  // nothing told it apart
  // One nanosecond more within the same second; comparing whole seconds would go on giving French.
  times[1].tv_nsec = 101;
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, prefs.c_str(), times, 0));
  struct stat after;
  ASSERT_EQ(0, ::stat(prefs.c_str(), &after));
  // If the inode or the size had changed, the German title could be owed to that and would prove
  // nothing about the time.
  ASSERT_EQ(before.st_ino, after.st_ino);
  ASSERT_EQ(before.st_size, after.st_size);
  EXPECT_EQ("Mit Kelvra teilen", ActionTitle(TLaunchAction::laSplit));
}

TEST_F(ShellTitles, EnvironmentLanguageOutranksThePreference) {
  UseFixtureCatalogues();
  ASSERT_EQ(TPrefWrite::Written, SetPref("options", R"({"language":"de"})"));
  ::setenv("KELVRA_LANG", "fr", 1);
  // EXPECT rather than ASSERT: after a failure the test still goes on to unset the variable, which
  // would otherwise reach later tests.
  EXPECT_EQ("Découper avec Kelvra", ActionTitle(TLaunchAction::laSplit));
  ::unsetenv("KELVRA_LANG");
}

TEST(ShellDescribeFiles, CountAndPaths) {
  EXPECT_EQ("0 file(s)", DescribeFiles({}));
  // Paths are written without quotes; the bars alone separate them, so a blank stays part of its
  // path.
  EXPECT_EQ("2 file(s) | /a b | /c", DescribeFiles({"/a b", "/c"}));
}

}  // namespace
}  // namespace kelvra::test
