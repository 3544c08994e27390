/*
 * Drives the preferences module against real files in a temporary folder and judges the results
 * from outside as well, with python3, flock(1) and forked child processes. A typical test seeds or
 * damages the preferences file, calls the module, then compares both the returned values and the
 * bytes left on disk. The module keeps process-wide state, such as the portable decision and
 * having once given up on the lock, so the fixture resets it before and after each test, and some
 * tests reset it midway to play a new process. Hooks for file faults, lock waits and lock timing
 * force the rare paths on demand.
 */
#include "KelvraPrefs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::PathExists;
using test::ReadFile;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// Cleared around each test and before each folder case. HOME is not in the list, so a test that
// changes it has to put it back itself.
constexpr const char* kFolderVariables[] = {"KELVRA_CONFIG_DIR", "APPDATA", "LOCALAPPDATA",
                                            "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};

// Each test gets its own configuration folder (through KELVRA_CONFIG_DIR), its own stand-in
// program folder, and a fresh module state.
class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing comes before KELVRA_CONFIG_DIR is set below, because that variable is in the list
    // too.
    for (const char* name : kFolderVariables) ::unsetenv(name);
    config = dir / "config";
    program = dir / "program";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(program);
    ::setenv("KELVRA_CONFIG_DIR", config.c_str(), 1);
    SetProgramFolderForTests(program);
    // Reset after the folders and variables are in place, so that whatever the module decides once
    // per process is decided from this test's setup.
    ResetPrefsStateForTests();
  }
  void TearDown() override {
    // A hook may capture locals of the test body by reference. Those are gone by now, so the hook
    // must go before the module is used again.
    SetFileFaultHookForTests({});
    // The empty name brings back the real program folder, which
    // ProgramFolderIsTheTestProgramsFolder relies on.
    SetProgramFolderForTests("");
    ResetPrefsStateForTests();
    for (const char* name : kFolderVariables) ::unsetenv(name);
  }

  // Built from config without a trailing slash, which yields the same spelling as the module's own
  // path. The fault hook in FailedWritesKeepTheOldFile compares the two as plain strings.
  std::string PrefsFile() const { return config + "/kelvra-pref.json"; }
  std::string LockFile() const { return config + "/kelvra-pref.lock"; }

  // The names in the configuration folder, sorted, but for the lock file (which stays for
  // good): shows leftovers such as temporaries.
  std::vector<std::string> ConfigEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(config)) {
      if (entry.path().filename() == "kelvra-pref.lock") continue;
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to make comparisons with a
    // fixed list stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The preferences file as Python's json module reads it, dumped back in one line (order kept):
  // proves the file is valid JSON and shows its structure.
  std::string PythonView() const {
    // ShellQuote carries the script's newlines and quotes through the shell. ensure_ascii=False
    // leaves non-ASCII text as it is, so it can be compared with plain literals, and the
    // separators drop the spaces that Python would add.
    const test::TCommandResult r = RunCommand(
        "python3 -c " +
        ShellQuote("import json,sys\n"
                   "with open(sys.argv[1], encoding='utf-8') as f: d = json.load(f)\n"
                   "print(json.dumps(d, ensure_ascii=False, separators=(',', ':')))") +
        " " + ShellQuote(PrefsFile()));
    EXPECT_EQ(0, r.exitCode) << "python3 cannot read " << PrefsFile();
    // print ends its output with a newline, which is not part of the JSON.
    std::string out = r.output;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TScopedTempDir dir;
  // config and program have no trailing slash, whereas ConfigFolder, CacheFolder and ProgramFolder
  // return paths that end in one.
  std::string config;
  std::string program;
};

// ---- Folders -------------------------------------------------------------------------------

TEST_F(PrefsTest, ConfigurationAndCacheFolders) {
  const std::string t = dir.Path();
  // env lists just what the case sets. HOME carries over from the case before, so a case whose
  // result depends on HOME sets it.
  struct Case {
    const char* label;
    bool marker;  // kelvra-pref.json beside the program
    std::vector<std::pair<const char*, std::string>> env;
    std::string config, cache;
  };
  const std::string prog = program + "/";
  // The first case shows the precedence: with the marker present and KELVRA_CONFIG_DIR set, the
  // configuration is t/cfg/ and the cache t/xc/Kelvra/, not cache/ beside the program. The cases
  // also mix values with and without a trailing slash, and the results end in exactly one.
  const std::vector<Case> kCases = {
      {"variable without delimiter outranks the marker; cache is then per user",
       true,
       {{"KELVRA_CONFIG_DIR", t + "/cfg"}, {"XDG_CACHE_HOME", t + "/xc"}},
       t + "/cfg/",
       t + "/xc/Kelvra/"},
      {"variable with delimiter", false, {{"KELVRA_CONFIG_DIR", t + "/cfg/"}, {"HOME", t + "/h"}},
       t + "/cfg/", t + "/h/.cache/Kelvra/"},
      {"portable", true, {{"APPDATA", t + "/r"}, {"LOCALAPPDATA", t + "/l"}}, prog,
       prog + "cache/"},
      {"APPDATA and LOCALAPPDATA", false, {{"APPDATA", t + "/r"}, {"LOCALAPPDATA", t + "/l/"}},
       t + "/r/VTN Software/Kelvra/", t + "/l/VTN Software/Kelvra/"},
      {"XDG variables", false, {{"XDG_CONFIG_HOME", t + "/xg"}, {"XDG_CACHE_HOME", t + "/xc/"}},
       t + "/xg/Kelvra/", t + "/xc/Kelvra/"},
      {"HOME defaults", false, {{"HOME", t + "/h"}}, t + "/h/.config/Kelvra/",
       t + "/h/.cache/Kelvra/"},
      {"relative XDG paths are ignored", false,
       {{"HOME", t + "/h"}, {"XDG_CONFIG_HOME", "rel"}, {"XDG_CACHE_HOME", "rel"}},
       t + "/h/.config/Kelvra/", t + "/h/.cache/Kelvra/"},
      {"empty variables count as unset", false,
       {{"KELVRA_CONFIG_DIR", ""}, {"APPDATA", ""}, {"LOCALAPPDATA", ""}, {"HOME", t + "/h"}},
       t + "/h/.config/Kelvra/", t + "/h/.cache/Kelvra/"},
  };
  const char* const home = std::getenv("HOME");
  // Copied at once, since a later setenv may invalidate the pointer from getenv. The null check is
  // needed because a std::string must not be built from a null pointer.
  const std::string savedHome = home != nullptr ? home : "";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    for (const char* name : kFolderVariables) ::unsetenv(name);
    for (const auto& [name, value] : c.env) ::setenv(name, value.c_str(), 1);
    // Emptying the folder removes the marker that an earlier case wrote.
    std::filesystem::remove_all(program);
    std::filesystem::create_directories(program);
    if (c.marker) WriteFile(program + "/kelvra-pref.json", "{}");
    // Without this the first case's marker decision would hold for the later ones.
    ResetPrefsStateForTests();
    EXPECT_EQ(c.config, ConfigFolder());
    EXPECT_EQ(c.config + "kelvra-pref.json", PrefsFilePath());
    EXPECT_EQ(c.cache, CacheFolder());
    // The program folder is exempt because the test itself has just created it. Elsewhere, merely
    // asking for the path must leave the disk untouched.
    EXPECT_FALSE(PathExists(c.config) && c.config != prog) << "the configuration folder is made at start-up, not here";
  }
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(PrefsTest, PortableCacheThatCannotBeCreatedFallsBack) {
  ::unsetenv("KELVRA_CONFIG_DIR");
  ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
  WriteFile(program + "/kelvra-pref.json", "{}");
  // A plain file under the folder's name blocks its creation even for root, which a permission bit
  // would not. The fallback moves the cache alone: the configuration stays beside the program.
  WriteFile(program + "/cache", "a file where the folder would go");
  EXPECT_TRUE(IsPortable());
  EXPECT_EQ(program + "/", ConfigFolder());
  // The slash operator binds tighter than plus, so the folder path is joined first and the rest is
  // appended to it as text.
  EXPECT_EQ(dir / "local" + "/VTN Software/Kelvra/", CacheFolder());
}

TEST_F(PrefsTest, PortableDecisionIsTakenOnceForTheProcess) {
  ::unsetenv("KELVRA_CONFIG_DIR");
  ::setenv("APPDATA", (dir / "r").c_str(), 1);
  // This first question fixes the answer at no. The marker written next goes unnoticed until the
  // state is reset.
  EXPECT_FALSE(HasPortableMarker());
  WriteFile(program + "/kelvra-pref.json", "{}");
  EXPECT_FALSE(HasPortableMarker());
  EXPECT_EQ(dir / "r" + "/VTN Software/Kelvra/", ConfigFolder());

  ResetPrefsStateForTests();  // a new process
  EXPECT_TRUE(IsPortable());
  // The opposite direction: once the answer is yes, deleting the marker does not turn a running
  // program into a non-portable one.
  std::filesystem::remove(program + "/kelvra-pref.json");
  EXPECT_TRUE(IsPortable());
  EXPECT_EQ(program + "/", ConfigFolder());
}

TEST_F(PrefsTest, ProgramFolderIsTheTestProgramsFolder) {
  SetProgramFolderForTests("");
  // program_invocation_name is argv[0], which canonical resolves against the current folder. The
  // test program must therefore be started by a path, not found through PATH.
  const std::string expected =
      std::filesystem::canonical(program_invocation_name).parent_path().string() + "/";
  EXPECT_EQ(expected, ProgramFolder());
}

// ---- Keys ----------------------------------------------------------------------------------

TEST_F(PrefsTest, WritesKeepOtherMembersAndReadBack) {
  // Seeds neighbours at each level: a member beside TApplication, one beside fmain, and a number
  // and a string inside fmain. Left exists already, so its value must change in place, while new
  // keys are appended.
  WriteFile(PrefsFile(),
            R"({"other":[1,2],"TApplication":{"x":5,"fmain":{"n":3,"s":"keep","Left":"1"}}})");
  EXPECT_EQ(TPrefWrite::Written, SetPref("Left", "10"));
  // The value is JSON text but is stored as a string, hence the escaped quotes in the expected
  // file.
  EXPECT_EQ(TPrefWrite::Written, SetPref("options", R"({"theme":"dark"})"));
  EXPECT_EQ(TPrefWrite::Written, SetPref("unicode", "Größe € 日本"));
  // The literal is split because a hex escape takes in as many hex digits as follow, and b is one.
  // The lone byte 0xFF is not valid UTF-8 and is stored as U+FFFD, the bytes EF BF BD expected
  // further down.
  EXPECT_EQ(TPrefWrite::Written, SetPref("invalid", "a\xFF" "b"));
  EXPECT_EQ(
      R"({"other":[1,2],"TApplication":{"x":5,"fmain":{"n":3,"s":"keep","Left":"10",)"
      R"("options":"{\"theme\":\"dark\"}","unicode":"Größe € 日本","invalid":"a�b"}}})",
      PythonView());

  struct Case { const char* key; std::string value; };
  // n holds a number, x lies outside fmain and missing does not exist: all three read as empty,
  // just as an empty string would.
  const Case kCases[] = {{"Left", "10"},          {"options", R"({"theme":"dark"})"},
                         {"unicode", "Größe € 日本"}, {"invalid", "a\xEF\xBF\xBD" "b"},
                         {"s", "keep"},           {"n", ""},
                         {"x", ""},               {"missing", ""}};
  for (const Case& c : kCases) EXPECT_EQ(c.value, GetPref(c.key)) << c.key;
  EXPECT_EQ(std::vector<std::string>{"kelvra-pref.json"}, ConfigEntries());
}

TEST_F(PrefsTest, FirstWriteCreatesTheFile) {
  // A file that does not exist reads as an empty value and is no obstacle to the write, which
  // builds both enclosing objects.
  EXPECT_EQ("", GetPref("Left"));
  EXPECT_EQ(TPrefWrite::Written, SetPref("Left", "7"));
  EXPECT_EQ(R"({"TApplication":{"fmain":{"Left":"7"}}})", PythonView());
}

// A damaged file is never overwritten by a writer and never crashes a reader.
TEST_F(PrefsTest, DamagedFiles) {
  struct Case {
    const char* label;
    std::string content;
    bool setWorks;         // SetPref writes (the content counts as an object)
    const char* errPart;   // in the error when it does not
    bool checkPasses;      // CheckPrefsFile
    std::string afterCheck;  // the file after CheckPrefsFile
  };
  // Nested as deep as every JSON reader of the program accepts, and far deeper (each object with
  // a member after the deep one, which an ordered object copies while it is read).
  const auto nested = [](int depth) {
    // The outer object is one level itself, so depth - 1 arrays go inside it: nested(256) is one
    // object around 255 arrays and just fits, and nested(257) is one level too many.
    return R"({"deep":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
           R"(,"after":1})";
  };
  // Empty and blank files count as an object without members, and the check rewrites them as {}.
  // Where TApplication or fmain has the wrong type, SetPref still succeeds by replacing it, while
  // the check leaves the file as it is.
  const Case kCases[] = {
      {"nested to the limit", nested(256), true, "", true, nested(256)},
      {"nested past the limit", nested(257), false, "JSON nested deeper than 256 levels", false,
       nested(257)},
      {"nested 100000 deep", nested(100000), false, "JSON nested deeper than 256 levels", false,
       nested(100000)},
      {"array", "[1,2]", false, "does not hold a JSON object", false, "[1,2]"},
      {"string", "\"text\"", false, "does not hold a JSON object", false, "\"text\""},
      {"truncated", R"({"TApplication":{"fmain":{"k":"v")", false, "parse", false,
       R"({"TApplication":{"fmain":{"k":"v")"},
      {"invalid UTF-8 in a string", "{\"TApplication\":{\"fmain\":{\"k\":\"\xFF\"}}}", false,
       "parse", false, "{\"TApplication\":{\"fmain\":{\"k\":\"\xFF\"}}}"},
      {"empty", "", true, "", true, "{}"},
      {"blank", " \r\n\t ", true, "", true, "{}"},
      {"TApplication not an object", R"({"TApplication":[1]})", true, "", true,
       R"({"TApplication":[1]})"},
      {"fmain not an object", R"({"TApplication":{"fmain":"x"}})", true, "", true,
       R"({"TApplication":{"fmain":"x"}})"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    WriteFile(PrefsFile(), c.content);
    // This holds even for the truncated and invalid UTF-8 cases, whose text does contain k: a file
    // that fails to parse yields no values at all, not the part before the error.
    EXPECT_EQ("", GetPref("k"));
    std::string err;
    const TPrefWrite result = SetPref("k", "new", &err);
    if (c.setWorks) {
      EXPECT_EQ(TPrefWrite::Written, result) << err;
      EXPECT_EQ("new", GetPref("k"));
    } else {
      EXPECT_EQ(TPrefWrite::Failed, result);
      // The message has to name the file as well as the cause, so that a user can find what to
      // repair.
      EXPECT_NE(std::string::npos, err.find(PrefsFile())) << err;
      EXPECT_NE(std::string::npos, err.find(c.errPart)) << err;
      EXPECT_EQ(c.content, ReadFile(PrefsFile()));
    }
    // Restores the content that a successful SetPref has changed, so the check judges the case's
    // own text.
    WriteFile(PrefsFile(), c.content);
    EXPECT_EQ(c.checkPasses, CheckPrefsFile());
    EXPECT_EQ(c.afterCheck, ReadFile(PrefsFile()));
    EXPECT_EQ(std::vector<std::string>{"kelvra-pref.json"}, ConfigEntries());
  }
  // A missing file passes the check too, but unlike an empty one it is not created.
  std::filesystem::remove(PrefsFile());
  EXPECT_TRUE(CheckPrefsFile());
  EXPECT_FALSE(PathExists(PrefsFile()));
}

TEST_F(PrefsTest, CompareAndSet) {
  struct Case {
    const char* label;
    // Pasted between the braces of fmain, so an empty string gives an empty object.
    std::string fmain;  // JSON members of fmain
    std::string expected;
    TPrefWrite result;
    std::string current;
  };
  // Comparison is exact: stored "a" against expected "a " differs, with no trimming. A stored
  // number 5 counts as empty, so expecting the empty string matches and the number is replaced.
  const Case kCases[] = {
      {"equal", R"("k":"a")", "a", TPrefWrite::Written, "a"},
      {"different", R"("k":"a")", "b", TPrefWrite::Differs, "a"},
      {"byte for byte", R"("k":"a")", "a ", TPrefWrite::Differs, "a"},
      {"missing key compares as empty", "", "", TPrefWrite::Written, ""},
      {"missing key, non-empty expectation", "", "x", TPrefWrite::Differs, ""},
      {"non-string compares as empty", R"("k":5)", "", TPrefWrite::Written, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string before = R"({"TApplication":{"fmain":{)" + c.fmain + "}}}";
    WriteFile(PrefsFile(), before);
    // The junk value proves that current is assigned in each outcome, including those where it
    // becomes empty.
    std::string current = "junk";
    EXPECT_EQ(c.result, SetPrefIfValue("k", "new", c.expected, current));
    EXPECT_EQ(c.current, current);
    if (c.result == TPrefWrite::Written) {
      EXPECT_EQ("new", GetPref("k"));
    } else {
      // A mismatch must leave the file byte for byte the same, not rewritten with equal content.
      EXPECT_EQ(before, ReadFile(PrefsFile()));
    }
  }
}

// A failed write leaves the old file whole and no temporary behind.
TEST_F(PrefsTest, FailedWritesKeepTheOldFile) {
  const std::string before = R"({"TApplication":{"fmain":{"k":"old"}}})";
  struct Case { const char* label; TFileOp op; int err; };
  // The three faults follow the steps of a save: create the temporary, fill it, rename it over the
  // old file. A failure at any of them comes before the old file is touched.
  const Case kCases[] = {{"temporary cannot be created", TFileOp::Open, EACCES},
                         {"disk full", TFileOp::Write, ENOSPC},
                         {"rename refused", TFileOp::Rename, EACCES}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    WriteFile(PrefsFile(), before);
    SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
      // Restricting the fault to names ending in .tmp lets the preferences file itself be read as
      // usual, so the failure comes from the save. The size test keeps size() - 4 from wrapping
      // around. A non-zero result is the errno to simulate, and 0 lets the operation run.
      return op == c.op && path.size() > 4 && path.compare(path.size() - 4, 4, ".tmp") == 0
                 ? c.err
                 : 0;
    });
    std::string err;
    EXPECT_EQ(TPrefWrite::Failed, SetPref("k", "new", &err));
    EXPECT_FALSE(err.empty());
    SetFileFaultHookForTests({});
    EXPECT_EQ(before, ReadFile(PrefsFile()));
    EXPECT_EQ(std::vector<std::string>{"kelvra-pref.json"}, ConfigEntries());
  }
  // An unreadable file is not "missing": the writer refuses instead of starting afresh.
  SetFileFaultHookForTests([&](TFileOp op, const std::string& path) {
    // If the writer took this failure for a missing file, it would save a new file holding just k
    // and lose the rest. The reader has no error to return and gives an empty value.
    return op == TFileOp::Open && path == PrefsFile() ? EACCES : 0;
  });
  std::string err;
  EXPECT_EQ(TPrefWrite::Failed, SetPref("k", "new", &err));
  EXPECT_EQ("", GetPref("k"));
  EXPECT_FALSE(CheckPrefsFile());
  SetFileFaultHookForTests({});
  EXPECT_EQ(before, ReadFile(PrefsFile()));
}

// Rewriting keeps the file's permissions, and a file reached through a link stays a link.
TEST_F(PrefsTest, RewriteKeepsModeAndLink) {
  // The link's target lies outside the configuration folder, so the save has to work on the
  // resolved path. Renaming a temporary onto the link's own name would turn the link into a plain
  // file.
  const std::string real = dir / "dotfiles-pref.json";
  WriteFile(real, "{}");
  ::chmod(real.c_str(), 0640);
  std::filesystem::create_symlink(real, PrefsFile());
  ASSERT_EQ(TPrefWrite::Written, SetPref("k", "v"));
  EXPECT_TRUE(std::filesystem::is_symlink(PrefsFile()));
  EXPECT_EQ(R"({"TApplication":{"fmain":{"k":"v"}}})", ReadFile(real));
  struct stat st;
  ASSERT_EQ(0, ::stat(real.c_str(), &st));
  // The mask strips the file type bits from st_mode and leaves the permission, set-id and sticky
  // bits.
  EXPECT_EQ(0640u, st.st_mode & 07777);
}

// In a sticky folder everyone may write to, a link that another user planted under the
// preferences' name is read as no file, as saves already replace it rather than follow it: its
// maker can neither feed us settings nor have the next save copy their file into ours.
TEST_F(PrefsTest, APlantedLinkIsReadAsNoFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files other owners";
  constexpr uid_t kOther = 4242;
  const std::string theirs = dir / "theirs.json";
  WriteFile(theirs, R"({"TApplication":{"fmain":{"victim":"true","secret":"s3"}}})");
  // A group of -1 tells chown to leave the group unchanged.
  ASSERT_EQ(0, ::chown(theirs.c_str(), kOther, static_cast<gid_t>(-1)));
  // Sets the sticky bit along with write access for everyone, the combination used for shared
  // folders such as /tmp.
  ASSERT_EQ(0, ::chmod(config.c_str(), 01777));
  std::filesystem::create_symlink(theirs, PrefsFile());
  // lchown changes the owner of the link itself. chown would follow it to theirs.json and leave
  // the link owned by root.
  ASSERT_EQ(0, ::lchown(PrefsFile().c_str(), kOther, static_cast<gid_t>(-1)));

  EXPECT_EQ("", GetPref("victim"));
  EXPECT_TRUE(CheckPrefsFile());
  ASSERT_EQ(TPrefWrite::Written, SetPref("k", "v"));
  EXPECT_FALSE(std::filesystem::is_symlink(PrefsFile()));
  // The saved file holds k alone. Had the link been followed while reading, victim and secret
  // would have been merged into it.
  EXPECT_EQ(R"({"TApplication":{"fmain":{"k":"v"}}})", ReadFile(PrefsFile()));
  EXPECT_EQ(R"({"TApplication":{"fmain":{"victim":"true","secret":"s3"}}})", ReadFile(theirs));

  // The same link made by the user is the user's own, read through.
  ASSERT_EQ(0, ::unlink(PrefsFile().c_str()));
  // The target still belongs to the other user and just the link's owner has changed, so it is the
  // owner of the link that decides.
  std::filesystem::create_symlink(theirs, PrefsFile());
  EXPECT_EQ("true", GetPref("victim"));
}

TEST_F(PrefsTest, MissingConfigurationFolder) {
  std::filesystem::remove_all(config);
  int waits = 0;
  SetPrefsLockWaitHookForTests([&](int) { ++waits; });
  // No lock here means going on without one. Waiting would be pointless, since no other process
  // holds anything.
  EXPECT_EQ(nullptr, AcquirePrefsLock());
  EXPECT_EQ(0, waits) << "no lock file can be created: carry on at once";
  EXPECT_EQ("", GetPref("k"));
  std::string err;
  EXPECT_EQ(TPrefWrite::Failed, SetPref("k", "v", &err));
  // The write fails rather than creating the folder, and the error says which folder is concerned.
  EXPECT_NE(std::string::npos, err.find(config)) << err;
  EXPECT_TRUE(CheckPrefsFile());
  EXPECT_FALSE(PathExists(config));
  TKelvraOptions opts;
  LoadOptions(opts);
  EXPECT_TRUE(opts.moveToRecycleBin);
}

// ---- Options -------------------------------------------------------------------------------

TEST_F(PrefsTest, LoadOptions) {
  TKelvraOptions defaults;
  // Starting from a non-default text shows that DefaultOptions really assigns the member.
  defaults.language = "junk";
  DefaultOptions(defaults);
  EXPECT_EQ("", defaults.defaultProject);
  EXPECT_TRUE(defaults.moveToRecycleBin);
  EXPECT_EQ("", defaults.language);
  EXPECT_EQ("", defaults.theme);
  EXPECT_FALSE(defaults.soundWhenDone);
  EXPECT_TRUE(defaults.notifyWhenDone);
  EXPECT_TRUE(defaults.flashWhenDone);
  EXPECT_TRUE(defaults.taskbarProgress);

  struct Case { const char* label; std::string options; TKelvraOptions expected; };
  // Starts from the defaults, because members of the wrong type must keep them: "no" for
  // moveToRecycleBin and 1 for flashWhenDone are not booleans, so both flags stay true.
  TKelvraOptions mixed = defaults;
  mixed.theme = "dark";
  mixed.language = "de";
  mixed.defaultProject = "/p/x.kvc";
  mixed.soundWhenDone = true;
  mixed.notifyWhenDone = false;
  mixed.taskbarProgress = false;
  // Has the five flags opposite to their defaults. It serves as an expected result and also as the
  // stale content that LoadOptions must overwrite.
  TKelvraOptions allFlipped = defaults;
  allFlipped.moveToRecycleBin = false;
  allFlipped.soundWhenDone = true;
  allFlipped.notifyWhenDone = false;
  allFlipped.flashWhenDone = false;
  allFlipped.taskbarProgress = false;
  const Case kCases[] = {
      {"wrong types ignored, texts trimmed",
       R"({"moveToRecycleBin":"no","theme":"  dark  ","language":"de","soundWhenDone":true,)"
       R"("notifyWhenDone":false,"flashWhenDone":1,"taskbarProgress":false,)"
       R"("defaultProject":" /p/x.kvc\t","promptRemovable":true,"language2":"fr"})",
       mixed},
      {"every flag flipped",
       R"({"moveToRecycleBin":false,"soundWhenDone":true,"notifyWhenDone":false,)"
       R"("flashWhenDone":false,"taskbarProgress":false})",
       allFlipped},
      {"not JSON", "{theme: dark}", defaults},
      {"not an object", R"(["theme","dark"])", defaults},
      {"null members", R"({"theme":null,"moveToRecycleBin":null})", defaults},
      {"empty", "", defaults},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    // The text is stored as an ordinary string, so even text that is not JSON is written without
    // complaint. It is LoadOptions that parses it and falls back to the defaults.
    ASSERT_EQ(TPrefWrite::Written, SetPref("options", c.options));
    // With flags and theme set wrongly beforehand, a member that LoadOptions forgot to reset would
    // show up in the comparisons.
    TKelvraOptions got = allFlipped;
    got.theme = "stale";
    LoadOptions(got);
    EXPECT_EQ(c.expected.defaultProject, got.defaultProject);
    EXPECT_EQ(c.expected.moveToRecycleBin, got.moveToRecycleBin);
    EXPECT_EQ(c.expected.language, got.language);
    EXPECT_EQ(c.expected.theme, got.theme);
    EXPECT_EQ(c.expected.soundWhenDone, got.soundWhenDone);
    EXPECT_EQ(c.expected.notifyWhenDone, got.notifyWhenDone);
    EXPECT_EQ(c.expected.flashWhenDone, got.flashWhenDone);
    EXPECT_EQ(c.expected.taskbarProgress, got.taskbarProgress);
  }
  // Options stored as a JSON object instead of its text are not options.
  WriteFile(PrefsFile(), R"({"TApplication":{"fmain":{"options":{"theme":"dark"}}}})");
  // GetPref gives an empty string for a member that is not a string, so this ends up like the
  // empty case above.
  TKelvraOptions got;
  LoadOptions(got);
  EXPECT_EQ("", got.theme);
}

// ---- Lock ----------------------------------------------------------------------------------

// A child process that takes the lock and holds it until told; talks through two pipes.
class THolderProcess {
 public:
  // leaveBehind: the child exits without releasing, as a crashed process would.
  explicit THolderProcess(bool leaveBehind = false) {
    // A pipe carries data one way, so each direction needs its own.
    int toChild[2];
    int toParent[2];
    if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) std::abort();
    pid = ::fork();
    if (pid == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      // Taken after the fork on purpose: a flock belongs to the open file description, and one
      // opened before would be shared with the parent and exclude nobody.
      std::unique_ptr<TPrefsLock> lock = AcquirePrefsLock();
      char answer = lock ? 'L' : 'N';
      // The child leaves through _exit at each exit point, so the destructors and exit handlers it
      // inherited from the test program do not run a second time.
      if (::write(toParent[1], &answer, 1) != 1) ::_exit(3);
      if (leaveBehind) {
        static_cast<void>(lock.release());  // the descriptor dies with the process, the file stays
        ::_exit(0);
      }
      char command = 0;
      // Blocks until the parent sends a byte or closes its end. On a close, read returns 0 and the
      // child exits, which also drops the lock.
      if (::read(toChild[0], &command, 1) != 1) ::_exit(4);
      // The lock goes before the answer is sent, so when the parent reads R it can rely on the
      // lock being free.
      lock.reset();
      answer = 'R';
      if (::write(toParent[1], &answer, 1) != 1) ::_exit(5);
      ::_exit(0);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    // The child's ends were closed just above. With them open here, a child that died early would
    // leave the parent's read waiting forever instead of returning 0.
    commandFd = toChild[1];
    answerFd = toParent[0];
    char answer = 0;
    // Waits for the child's first answer, so the lock is already taken, or known to be refused,
    // when the constructor returns.
    holds = ::read(answerFd, &answer, 1) == 1 && answer == 'L';
  }
  // The pipes are closed before the wait: a child still holding the lock sits in its read, and
  // waitpid would otherwise block for good.
  ~THolderProcess() {
    ::close(commandFd);
    ::close(answerFd);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  // Makes the child release the lock and waits until it has.
  bool Release() {
    // Good for one call per holder. The child exits after its answer, and a further write to a
    // pipe without a reader would raise SIGPIPE.
    const char command = 'r';
    char answer = 0;
    return ::write(commandFd, &command, 1) == 1 && ::read(answerFd, &answer, 1) == 1 &&
           answer == 'R';
  }
  bool holds = false;

 private:
  pid_t pid = -1;
  int commandFd = -1;
  int answerFd = -1;
};

// util-linux flock(1) is the outside judge: it cannot take the lock while we hold it.
TEST_F(PrefsTest, LockIsAnFlockOnTheLockFile) {
  // With -n flock does not wait: it exits with 1 when the lock is taken, or runs true and exits
  // with 0.
  const std::string probe = "flock -n " + ShellQuote(LockFile()) + " true";
  {
    std::unique_ptr<TPrefsLock> lock = AcquirePrefsLock();
    ASSERT_NE(nullptr, lock);
    EXPECT_EQ(1, RunCommand(probe).exitCode);
  }
  EXPECT_EQ(0, RunCommand(probe).exitCode);
}

TEST_F(PrefsTest, WaitsForAnotherProcessThenTakesTheLock) {
  SetPrefsLockTimingForTests(100, 0);
  THolderProcess holder;
  ASSERT_TRUE(holder.holds);
  std::vector<int> waits;
  // Releasing inside the third wait makes the fourth attempt succeed, so the hook sees 1, 2 and 3
  // and no further wait.
  SetPrefsLockWaitHookForTests([&](int attempt) {
    waits.push_back(attempt);
    if (attempt == 3) {
      EXPECT_TRUE(holder.Release());
    }
  });
  std::unique_ptr<TPrefsLock> lock = AcquirePrefsLock();
  EXPECT_NE(nullptr, lock);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), waits);
}

TEST_F(PrefsTest, GivesUpAfterAllAttemptsThenTriesOncePerCall) {
  // Five attempts have four waits between them. No wait follows the last attempt, hence the count
  // of 4 below.
  SetPrefsLockTimingForTests(5, 0);
  THolderProcess holder;
  ASSERT_TRUE(holder.holds);
  int waits = 0;
  SetPrefsLockWaitHookForTests([&](int) { ++waits; });
  EXPECT_EQ(nullptr, AcquirePrefsLock());
  EXPECT_EQ(4, waits);

  waits = 0;
  // A stuck holder thus costs a process the full waiting time once, not again at each read or
  // write.
  EXPECT_EQ(nullptr, AcquirePrefsLock());
  EXPECT_EQ(0, waits) << "after one full failure a call makes a single attempt";

  // Readers and writers carry on without the lock.
  EXPECT_EQ(TPrefWrite::Written, SetPref("k", "v"));
  EXPECT_EQ("v", GetPref("k"));

  ASSERT_TRUE(holder.Release());
  // Having given up earlier does not rule out success: the single attempt gets the lock as soon as
  // it is free.
  EXPECT_NE(nullptr, AcquirePrefsLock());
  EXPECT_EQ(0, waits);
}

// A lock file whose holder died (or that was left by hand) holds no lock: taken at once.
TEST_F(PrefsTest, StaleLockFileIsTakenOver) {
  struct Case { const char* label; bool crashedHolder; };
  for (const Case& c : {Case{"holder died", true}, Case{"left by hand", false}}) {
    SCOPED_TRACE(c.label);
    ResetPrefsStateForTests();
    if (c.crashedHolder) {
      // The holder's destructor waits for the child at the end of this block, so the process is
      // certainly gone before the lock is tried.
      THolderProcess holder(/*leaveBehind=*/true);
      ASSERT_TRUE(holder.holds);
    } else {
      WriteFile(LockFile(), "");
    }
    ASSERT_TRUE(PathExists(LockFile()));
    int waits = 0;
    SetPrefsLockWaitHookForTests([&](int) { ++waits; });
    {
      std::unique_ptr<TPrefsLock> lock = AcquirePrefsLock();
      EXPECT_NE(nullptr, lock);
      // No waits means that the flock decides, not the mere existence of the file.
      EXPECT_EQ(0, waits);
    }
  }
}

// Two holders in one process exclude each other too (two threads of the shell extension host).
TEST_F(PrefsTest, ThreadsOfOneProcessExcludeEachOther) {
  // flock treats two separate opens of a file as rivals even inside one process. fcntl record
  // locks belong to the process and would let the second holder in.
  std::unique_ptr<TPrefsLock> first = AcquirePrefsLock();
  ASSERT_NE(nullptr, first);
  std::vector<int> waits;
  std::unique_ptr<TPrefsLock> second;
  std::thread other([&] {
    SetPrefsLockWaitHookForTests([&](int attempt) {
      waits.push_back(attempt);
      // Runs in the other thread while the main thread is blocked in join, so first and waits need
      // no mutex. The third attempt then succeeds.
      if (attempt == 2) first.reset();
    });
    second = AcquirePrefsLock();
  });
  other.join();
  EXPECT_NE(nullptr, second);
  EXPECT_EQ((std::vector<int>{1, 2}), waits);
}

// Several processes increment one counter by compare-and-set and write keys of their own: no
// update is lost, the file stays valid JSON, and nothing is left behind in the folder.
TEST_F(PrefsTest, ConcurrentWritersFromSeveralProcesses) {
  constexpr int kProcesses = 4;
  constexpr int kIncrements = 25;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      SetPrefsLockTimingForTests(INT_MAX, 1);  // never give up: a lost update must be a fault
      int failures = 0;
      // The header has no increment: i advances when a compare-and-set succeeds, so a lost race
      // repeats the same step.
      for (int i = 0; i < kIncrements;) {
        const std::string seen = GetPref("counter");
        const int value = seen.empty() ? 0 : std::stoi(seen);
        std::string current;
        // Passing the value just read makes the update atomic without holding a lock in between.
        // If two children both read 7, one writes 8, the other gets Differs, reads 8 and writes 9.
        const TPrefWrite r = SetPrefIfValue("counter", std::to_string(value + 1), seen, current);
        if (r == TPrefWrite::Written) ++i;
        if (r == TPrefWrite::Failed) ++failures;
        // Written after each try, won or lost. In the last round i has already reached 25, so that
        // is the value the key ends with.
        if (SetPref("child" + std::to_string(p), std::to_string(i)) != TPrefWrite::Written) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    // A child killed by a signal has no exit status, so WIFEXITED is tested before the code is
    // read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // The counter must stand at 4 times 25, that is 100. The search text includes the closing quote,
  // so a longer number such as 1000 would not match.
  const std::string view = PythonView();
  EXPECT_NE(std::string::npos,
            view.find("\"counter\":\"" + std::to_string(kProcesses * kIncrements) + "\""))
      << view;
  for (int p = 0; p < kProcesses; ++p) {
    EXPECT_NE(std::string::npos,
              view.find("\"child" + std::to_string(p) + "\":\"" + std::to_string(kIncrements) + "\""))
        << view;
  }
  EXPECT_EQ(std::vector<std::string>{"kelvra-pref.json"}, ConfigEntries());
}

}  // namespace
}  // namespace kelvra
