/*
 * Checks the uninstaller from its first start to the last deleted file, and the removal of an
 * earlier installation before a new one. InitUninstall runs twice in real use: the first start
 * asks for elevation or starts a private copy of the program, and the copy, started with /u, reads
 * the log into the context. PerformUninstall then works through that log in steps 0 to 5 and needs
 * InitUninstall to have accepted it. UninstallPrevious finds a registered uninstaller, runs it and
 * stores an outcome in a variable. The tests share small shell scripts, logs built by LogText and
 * a registry in a temporary folder.
 */
#include "XrUninstall.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "XrTestContext.h"
#include "XrUninstallLog.h"

namespace kelvra::xr {
namespace {

namespace fs = std::filesystem;
using kelvra::test::PathExists;
using kelvra::test::ReadFile;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;
using test::TTestContext;
using test::U;

// Writes a log in the format the installer writes.
std::string LogText(const std::string& title, const std::string& language, const std::string& dest,
                    const std::string& scope, const std::vector<std::pair<std::string, std::string>>& records,
                    const std::string& version = "200000") {
  // Six header lines, then two lines for each record, its tag and its value. Lines end in CR and
  // LF, as in the log the installer writes.
  std::string text = "[XRUninst]\r\n" + version + "\r\n" + title + "\r\n" + language + "\r\n" + dest +
                     "\r\n#INSTALLSCOPE=" + scope + "\r\n";
  for (const auto& [tag, value] : records) text += tag + "\r\n" + value + "\r\n";
  return text;
}

class XrUninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "app");
    fs::create_directories(dir / "sfx");
    t.Set("APPTITLE", "Demo App 2");
    t.Set("XRSFXPATH", dir / "sfx");
  }
  // Places an uninstaller and its log, and starts the "copy" with /u.
  std::int64_t StartCopy(const std::string& log) {
    // Both files are written again on each call, so a test can start the copy several times with
    // different logs.
    WriteFile(dir / "app/uninstall", "#!/bin/sh\n");
    WriteFile(dir / "app/uninstall.log", log);
    // /u marks the start as the private copy, and the path after it names the installed
    // uninstaller, beside which the log lies.
    t.context.parameters = {"/u", dir / "app/uninstall"};
    return InitUninstall(t.context);
  }
  TScopedTempDir dir;
  TTestContext t{dir.Path()};
};

TEST_F(XrUninstallTest, CopyReadsTheHeaderOfTheFirstSection) {
  // Two sections whose titles both fit. The log's title may be a shorter beginning of APPTITLE and
  // differ in case, so "demo app" fits "Demo App 2". The #destpath record of the first section
  // overrides its header, which gives /opt/Moved, and nothing is taken from the second section.
  const std::string log = LogText("demo app", "0", "/opt/Demo", "", {{"#destpath", "/opt/Moved"}}) +
                          LogText("Demo App", "1031", "/opt/Other", "", {{"#destpath", "/opt/Wrong"}});
  ASSERT_EQ(kUninstallReady, StartCopy(log));
  EXPECT_EQ("1033", t.Value("XRLANGID"));  // 0 stands for English
  EXPECT_EQ("/opt/Moved", t.Value("DESTPATH"));
  EXPECT_EQ(dir / "app/uninstall", t.Value("UNINSTEXE"));
  // The copy works on its own duplicate of the log, so the original can be deleted during
  // uninstallation while the records are still being read.
  EXPECT_NE(dir / "app/uninstall.log", t.Value("LOGFILE"));
  EXPECT_EQ(log, ReadFile(t.Value("LOGFILE")));
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(XrUninstallTest, CopyRefusesLogsItCannotUse) {
  t.Set("#errorunloginvalid", "");
  const struct { std::string log; std::int64_t result; } cases[] = {
      {"no section here\r\n", kUninstallLogInvalid},
      {LogText("Another App", "1033", "/opt", "", {}), kUninstallLogOfOtherApp},
      {LogText("Demo App 22", "1033", "/opt", "", {}), kUninstallLogOfOtherApp},  // longer than the title
  };
  for (const auto& c : cases) {
    // Cleared for each row, as the check below expects exactly one message.
    t.messages.clear();
    EXPECT_EQ(c.result, StartCopy(c.log)) << c.log;
    ASSERT_EQ(1u, t.messages.size());
    EXPECT_EQ("#errorunloginvalid", t.messages[0].text);
    EXPECT_EQ("Demo App 2", t.messages[0].caption);
    // After a refused log there is nothing to work through, so the steps fail and do not act on
    // records of the row before.
    EXPECT_EQ(-1, PerformUninstall(t.context, 0, nullptr));
  }
}

TEST_F(XrUninstallTest, MissingLogsAreReported) {
  // With /u the log is looked for beside the path given; without it, beside the program in
  // ARCNAME. The two cases have result codes of their own.
  t.context.parameters = {"/u", dir / "app/none"};
  EXPECT_EQ(kUninstallCopyLogMissing, InitUninstall(t.context));
  t.Set("ARCNAME", dir / "app/none");
  t.context.parameters = {};
  EXPECT_EQ(kUninstallLogMissing, InitUninstall(t.context));
  ASSERT_EQ(2u, t.messages.size());
  EXPECT_EQ("#errorunlognotfound", t.messages[1].text);
  EXPECT_FALSE(t.messages[1].isError);
}

TEST_F(XrUninstallTest, FirstStartForAllUsersAsksForElevationAndPassesParametersOn) {
  WriteFile(dir / "app/uninstall", "#!/bin/sh\n");
  // The scope "1" in the log is an installation for all users. As the context is not elevated, the
  // uninstaller must ask for elevation before it does anything else.
  WriteFile(dir / "app/uninstall.log", LogText("Demo App 2", "1033", "/opt", "1", {}));
  t.Set("ARCNAME", dir / "app/uninstall");
  t.context.parameters = {"/S", "two words"};
  t.context.programPath = "/bin/true";
  EXPECT_EQ(kUninstallElevationHandled, InitUninstall(t.context));
  ASSERT_EQ(1u, t.elevations.size());
  EXPECT_EQ("/bin/true", t.elevations[0].program);
  // /XRELEVATED goes in front so that the elevated start knows it has already been through this.
  // The user's parameters follow unchanged, with "two words" still a single argument.
  EXPECT_EQ((std::vector<std::string>{"/XRELEVATED", "/S", "two words"}), t.elevations[0].args);
  EXPECT_TRUE(t.messages.empty());
}

TEST_F(XrUninstallTest, RefusedElevationShowsTheErrorMessage) {
  // A second context on the same folder, whose elevator refuses. The one of the fixture would
  // start the program.
  TTestContext refusing(dir.Path(), false);
  refusing.Set("APPTITLE", "Demo App 2");
  WriteFile(dir / "app/uninstall", "#!/bin/sh\n");
  WriteFile(dir / "app/uninstall.log", LogText("Demo App 2", "1033", "/opt", "1", {}));
  refusing.Set("ARCNAME", dir / "app/uninstall");
  // The result is the same as for a granted request, since this process ends either way; only the
  // message tells the two apart.
  EXPECT_EQ(kUninstallElevationHandled, InitUninstall(refusing.context));
  ASSERT_EQ(1u, refusing.messages.size());
  EXPECT_EQ("#erroruninstneedsadmin", refusing.messages[0].text);
  EXPECT_TRUE(refusing.messages[0].isError);
}

TEST_F(XrUninstallTest, FirstStartRunsAPrivateCopyWithTheUninstallerPath) {
  // The "uninstaller" records its arguments and the mode of its own file and folder.
  const std::string record = dir / "record.txt";
  // The script writes to a .tmp file and renames it when complete. The wait below looks only for
  // the final name, so it cannot read a record that is half written.
  WriteFile(dir / "app/uninstall",
            "#!/bin/sh\nstat -c %a \"$0\" \"$(dirname \"$0\")\" > " + record + ".tmp\necho \"$@\" >> " + record +
                ".tmp\nmv " + record + ".tmp " + record + "\n");
  WriteFile(dir / "app/uninstall.log", LogText("Demo App 2", "1033", "/opt", "", {}));
  t.Set("ARCNAME", dir / "app/uninstall");
  // With /XRELEVATED no second request for elevation is made, and the flag itself is not handed on
  // to the copy: its arguments are /u, the path and /S.
  t.context.parameters = {"/XRELEVATED", "/S"};
  ASSERT_EQ(kUninstallCopyStarted, InitUninstall(t.context));
  // At most 6000 waits of 10 ms, which is one minute.
  for (int i = 0; i < 6000 && !PathExists(record); ++i) usleep(10000);  // bounded wait for the child
  // The modes of the copy and of its folder come first. 700 for both means that no other user can
  // read or replace the program before it runs.
  EXPECT_EQ("700\n700\n/u " + dir / "app/uninstall /S\n", ReadFile(record));
  EXPECT_TRUE(t.elevations.empty());
}

// An installed tree; the log names some of it.
class XrPerformUninstallTest : public XrUninstallTest {
 protected:
  void Install(const std::vector<std::pair<std::string, std::string>>& records) {
    // A log that is not accepted stops here, as the steps would have no records to work on.
    ASSERT_EQ(kUninstallReady, StartCopy(LogText("Demo App 2", "1033", dir / "app", "", records)));
  }
  std::vector<std::string> Remaining() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir / "app")) {
      // Cuts off the temporary folder and the slash after it, so that the names can be compared
      // with fixed text.
      names.push_back(e.path().string().substr(dir.Path().size() + 1));
    }
    // A directory is listed in no particular order.
    std::sort(names.begin(), names.end());
    return names;
  }
  void RunSteps() {
    // Files, folders, registry, ini entries and the uninstaller itself are handled in different
    // steps, so a full uninstallation needs all of them in this order.
    for (std::int64_t step = 0; step <= 5; ++step) {
      EXPECT_EQ(0, PerformUninstall(t.context, step, [&](const std::string& path, bool deleted) {
        reports.emplace_back(path, deleted);
      }));
    }
  }
  std::vector<std::pair<std::string, bool>> reports;
};

TEST_F(XrPerformUninstallTest, LeavesExactlyWhatTheLogDoesNotName) {
  fs::create_directories(dir / "app/sub/deeper");
  fs::create_directories(dir / "app/keep");
  WriteFile(dir / "app/a.txt", "a");
  WriteFile(dir / "app/sub/b.txt", "b");
  WriteFile(dir / "app/sub/deeper/c.txt", "c");
  WriteFile(dir / "app/sub/user-file.txt", "mine");
  WriteFile(dir / "app/keep/k.txt", "k");
  // sub and keep are named as folders but still hold files that the log does not name, so they
  // stay; deeper is empty once c.txt is gone and is removed. The tag #FILE shows that tags match
  // without case.
  Install({{"#file", dir / "app/a.txt"},
           {"#FILE", dir / "app/sub/b.txt"},
           {"#file", dir / "app/sub/deeper/c.txt"},
           {"#file", dir / "app/missing.txt"},
           {"#folder", dir / "app/sub/deeper"},
           {"#folder", dir / "app/sub"},
           {"#folder", dir / "app/keep"},
           {"#file", dir / "app/uninstall"},
           {"#file", dir / "app/uninstall.log"}});
  RunSteps();
  EXPECT_EQ((std::vector<std::string>{"app/keep", "app/keep/k.txt", "app/sub", "app/sub/user-file.txt"}),
            Remaining());
  std::sort(reports.begin(), reports.end());
  // One report for each of the six #file records; folders are not reported. After sorting, a.txt
  // comes first and missing.txt second, reported as not deleted because there was no such file.
  ASSERT_EQ(6u, reports.size());
  EXPECT_EQ(std::make_pair(dir / "app/missing.txt", false), reports[1]);
  EXPECT_TRUE(reports[0].second);
}

TEST_F(XrPerformUninstallTest, NeverFollowsASymbolicLinkOutOfTheTree) {
  fs::create_directories(dir / "outside");
  WriteFile(dir / "outside/precious.txt", "keep me");
  fs::create_directory_symlink(dir / "outside", dir / "app/link");
  fs::create_symlink(dir / "outside/precious.txt", dir / "app/file-link");
  // The first record names a file behind a linked folder. Deleting it by its plain path would
  // remove the file outside, which is what must not happen.
  Install({{"#file", dir / "app/link/precious.txt"},
           {"#file", dir / "app/file-link"},
           {"#folder", dir / "app/link"}});
  RunSteps();
  EXPECT_EQ("keep me", ReadFile(dir / "outside/precious.txt"));
  EXPECT_FALSE(fs::is_symlink(dir / "app/file-link"));  // the link itself goes
  EXPECT_TRUE(fs::is_symlink(dir / "app/link"));        // a link is not a folder of the log
}

TEST(XrInstallRootTest, OnlyPathsAtOrBelowTheRootGoThroughIt) {
  // The first member is the folder as the log names it, the second the same folder with its links
  // resolved. A path at or below the first has that part exchanged for the second, and other paths
  // come back as they are.
  const TXrInstallRoot root{"/home/ann/app", "/data/home/ann/app"};
  const struct { std::string path, reached; } cases[] = {
      {"/home/ann/app", "/data/home/ann/app"},
      {"/home/ann/app/bin/x", "/data/home/ann/app/bin/x"},
      {"/home/ann/app2/x", "/home/ann/app2/x"},  // a neighbour, not below
      {"/home/ann", "/home/ann"},
      {"/etc/x", "/etc/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reached, ThroughInstallRoot(root, c.path)) << c.path;
  EXPECT_EQ("/a/b", ThroughInstallRoot(TXrInstallRoot{"/a", ""}, "/a/b"));  // not resolved: as named
  // With / as the root, the slash must not be doubled.
  EXPECT_EQ("/a/b", ThroughInstallRoot(TXrInstallRoot{"/", "/"}, "/a/b"));
}

// The installation folder lies below a link (a home folder reached through one): what the log
// names goes, and a shared library's count goes only with its file.
TEST_F(XrPerformUninstallTest, InstallFolderBelowALinkLosesNothing) {
  // The log names everything through this link, so the way to the installation folder may go
  // through links while links below that folder are not followed. The test holds both kinds.
  const std::string linked = dir / "linked";
  fs::create_directory_symlink(dir.Path(), linked);  // linked/app is app
  fs::create_directories(dir / "app/sub");
  fs::create_directories(dir / "outside");
  for (const char* name : {"app/a.txt", "app/sub/b.txt", "app/one.so", "app/three.so", "outside/lib.so"}) {
    WriteFile(dir / name, "x");
  }
  fs::create_directory_symlink(dir / "outside", dir / "app/libs");  // a link below the root
  // The count is stored under the path as the log names it, here with the link in it and not
  // resolved.
  auto setCount = [&](const std::string& path, std::uint64_t number) {
    TRegistryValue count;
    count.type = TRegistryValueType::kDword;
    count.number = number;
    std::string err;
    ASSERT_TRUE(t.context.registry.WriteValue(TRegistryRoot::kLocalMachine, kSharedDllsKey, path, count, &err));
  };
  auto count = [&](const std::string& path) -> std::int64_t {
    TRegistryValue value;
    std::string err;
    // -1 stands for a count that does not exist, which differs from a stored 0.
    return t.context.registry.ReadValue(TRegistryRoot::kLocalMachine, kSharedDllsKey, path, &value, &err) ==
                   TRegistryOutcome::kDone
               ? static_cast<std::int64_t>(value.number)
               : -1;
  };
  const std::string app = linked + "/app";
  setCount(app + "/one.so", 1);
  setCount(app + "/three.so", 3);
  setCount(app + "/libs/lib.so", 1);
  // StartCopy is called directly because Install would give the unlinked folder as the
  // destination.
  ASSERT_EQ(kUninstallReady,
            StartCopy(LogText("Demo App 2", "1033", app, "",
                              {{"#file", app + "/a.txt"}, {"#file", app + "/sub/b.txt"},
                               {"#file", app + "/one.so"}, {"#sharedfile", app + "/one.so"},
                               {"#file", app + "/three.so"}, {"#sharedfile", app + "/three.so"},
                               {"#file", app + "/libs/lib.so"}, {"#sharedfile", app + "/libs/lib.so"},
                               {"#file", app + "/uninstall"}, {"#file", app + "/uninstall.log"},
                               {"#folder", app + "/sub"}, {"#folder", app}})));
  RunSteps();
  // one.so had the count 1, which falls to 0, so the file and its value go. three.so falls from 3
  // to 2 and stays. The link libs is not in the log, and the app folder, though named, is not
  // empty and so stays too.
  EXPECT_EQ((std::vector<std::string>{"app/libs", "app/three.so"}), Remaining());
  EXPECT_EQ("x", ReadFile(dir / "outside/lib.so"));  // never reached through the link below the root
  EXPECT_EQ(-1, count(app + "/one.so"));
  EXPECT_EQ(2, count(app + "/three.so"));
  EXPECT_EQ(1, count(app + "/libs/lib.so"));  // its file stays, so does its count
  std::sort(reports.begin(), reports.end());
  // three.so has no report at all, as it is still in use elsewhere and no deletion was tried.
  // lib.so is reported as not deleted. The paths are those of the log, not the resolved ones.
  EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{app + "/a.txt", true},
                                                       {app + "/libs/lib.so", false},
                                                       {app + "/one.so", true},
                                                       {app + "/sub/b.txt", true},
                                                       {app + "/uninstall", true},
                                                       {app + "/uninstall.log", true}}),
            reports);
}

TEST_F(XrPerformUninstallTest, SharedLibrariesFollowTheirCounts) {
  for (const char* name : {"three.so", "one.so", "none.so"}) WriteFile(dir / (std::string("app/") + name), "x");
  std::string err;
  TRegistryValue count;
  count.type = TRegistryValueType::kDword;
  count.number = 3;
  ASSERT_TRUE(t.context.registry.WriteValue(TRegistryRoot::kLocalMachine, kSharedDllsKey, dir / "app/three.so", count, &err));
  count.number = 1;
  ASSERT_TRUE(t.context.registry.WriteValue(TRegistryRoot::kLocalMachine, kSharedDllsKey, dir / "app/one.so", count, &err));
  // A #sharedfile record beside the #file record makes the count decide. three.so goes from 3 to 2
  // and stays, one.so reaches 0 and is deleted, and none.so, which has no count, is deleted like
  // an ordinary file.
  Install({{"#file", dir / "app/three.so"}, {"#sharedfile", dir / "app/three.so"},
           {"#file", dir / "app/one.so"}, {"#sharedfile", dir / "app/one.so"},
           {"#file", dir / "app/none.so"}, {"#sharedfile", dir / "app/none.so"}});
  // Step 0 alone handles the files and their counts. The callback for reports may be left out.
  EXPECT_EQ(0, PerformUninstall(t.context, 0, nullptr));
  EXPECT_TRUE(PathExists(dir / "app/three.so"));
  EXPECT_FALSE(PathExists(dir / "app/one.so"));
  EXPECT_FALSE(PathExists(dir / "app/none.so"));
  TRegistryValue left;
  ASSERT_EQ(TRegistryOutcome::kDone, t.context.registry.ReadValue(TRegistryRoot::kLocalMachine, kSharedDllsKey,
                                                                  dir / "app/three.so", &left, &err));
  EXPECT_EQ(2u, left.number);
  // A count that reaches 0 is removed and not stored as 0.
  EXPECT_EQ(TRegistryOutcome::kNotFound, t.context.registry.ReadValue(TRegistryRoot::kLocalMachine, kSharedDllsKey,
                                                                      dir / "app/one.so", &left, &err));
}

TEST_F(XrPerformUninstallTest, SelfRegisteringLibraryIsUnregisteredFirst) {
  // A copy, because the uninstallation deletes the library.
  fs::copy_file(XR_TEST_REGISTER_OK, dir / "app/server.so");
  setenv("XR_TEST_REGISTER_MARKER", (dir / "marker").c_str(), 1);
  Install({{"#file", dir / "app/server.so"}, {"#selfregfile", dir / "app/server.so"}});
  EXPECT_EQ(0, PerformUninstall(t.context, 0, nullptr));
  unsetenv("XR_TEST_REGISTER_MARKER");
  // The library has to be loaded to be unregistered, so this must come before its file is deleted.
  // The single U shows that it was called once, and only to unregister.
  EXPECT_EQ("U", ReadFile(dir / "marker"));
  EXPECT_FALSE(PathExists(dir / "app/server.so"));
}

TEST_F(XrPerformUninstallTest, RegistryAndIniRecordsAreRemoved) {
  std::string err;
  TRegistryValue v;
  v.text = "x";
  TRegistryFiles& reg = t.context.registry;
  ASSERT_TRUE(reg.WriteValue(TRegistryRoot::kCurrentUser, "Software\\Demo\\Leaf", "", v, &err));
  ASSERT_TRUE(reg.WriteValue(TRegistryRoot::kCurrentUser, "Software\\Demo", "Two Words", v, &err));
  ASSERT_TRUE(reg.WriteValue(TRegistryRoot::kCurrentUser, "Software\\Demo", "Kept", v, &err));
  ASSERT_TRUE(reg.WriteValue(TRegistryRoot::kCurrentUser, "Software\\Keep\\Child", "", v, &err));
  WriteFile(dir / "app/demo.ini", "[Main]\r\nKey=1\r\nOther=2\r\n[Else]\r\nKey=3\r\n");
  // A value name or path with a blank in it needs the quotes, or it would be split into two
  // fields. The ini record gives file, section and key; "main key" matches Key in [Main] without
  // regard to case.
  Install({{"#regkey", "HKEY_CURRENT_USER\\Software\\Demo\\Leaf"},
           {"#regkey", "HKEY_CURRENT_USER\\Software\\Keep"},  // stays: it has a subkey
           {"#regval", "\"HKEY_CURRENT_USER\\Software\\Demo\" \"Two Words\""},
           {"#inikey", "\"" + dir / "app/demo.ini" + "\" main key"}});
  // Steps 2 to 4 cover the registry and ini records; files and the uninstaller are left to the
  // other steps.
  for (std::int64_t step = 2; step <= 4; ++step) EXPECT_EQ(0, PerformUninstall(t.context, step, nullptr));
  EXPECT_FALSE(reg.KeyExists(TRegistryRoot::kCurrentUser, "Software\\Demo\\Leaf"));
  EXPECT_TRUE(reg.KeyExists(TRegistryRoot::kCurrentUser, "Software\\Keep\\Child"));
  EXPECT_EQ(TRegistryOutcome::kNotFound, reg.ReadValue(TRegistryRoot::kCurrentUser, "Software\\Demo", "Two Words", &v, &err));
  EXPECT_EQ(TRegistryOutcome::kDone, reg.ReadValue(TRegistryRoot::kCurrentUser, "Software\\Demo", "Kept", &v, &err));
  // Only the key in the named section goes; the same key in [Else] and the line ends are kept.
  EXPECT_EQ("[Main]\r\nOther=2\r\n[Else]\r\nKey=3\r\n", ReadFile(dir / "app/demo.ini"));
}

TEST_F(XrPerformUninstallTest, UninstallerGoesOnlyWhenTheLogNamesIt) {
  // A log without records: step 5 must then leave the uninstaller where it is.
  Install({});
  EXPECT_EQ(0, PerformUninstall(t.context, 5, nullptr));
  EXPECT_TRUE(PathExists(dir / "app/uninstall"));
  Install({{"#file", dir / "app/uninstall"}, {"#folder", dir / "app"}});
  // Only step 5 runs here, so the log, which is not among the records, is removed by hand.
  // Otherwise the folder would not be empty and could not go.
  fs::remove(dir / "app/uninstall.log");
  EXPECT_EQ(0, PerformUninstall(t.context, 5, nullptr));
  EXPECT_FALSE(PathExists(dir / "app/uninstall"));
  EXPECT_FALSE(PathExists(dir / "app"));  // its folder, a folder of the log, went with it
}

// UninstallPrevious with a registered earlier installation whose uninstaller exits with a code.
class XrUninstallPreviousTest : public XrUninstallTest {
 protected:
  void Register(TRegistryRoot root, int exitCode, const std::string& version, const std::string& scope) {
    WriteFile(dir / "old/uninst", "#!/bin/sh\necho \"$@\" > " + dir / "old/args.txt\nexit " + std::to_string(exitCode) + "\n");
    // WriteFile does not ask for the right to execute, which starting the script needs.
    fs::permissions(dir / "old/uninst", fs::perms::owner_all);
    WriteFile(dir / "old/uninst.log", LogText("Demo", "1033", dir / "old", scope, {}, version));
    TRegistryValue v;
    // Blanks around the command, quotes around the path and further arguments must all be coped
    // with. Only the path is used; /u --extra is not passed on.
    v.text = "  \"" + dir / "old/uninst" + "\" /u --extra  ";
    std::string err;
    ASSERT_TRUE(t.context.registry.WriteValue(root, std::string(kUninstallKeyPrefix) + "Demo", "UninstallString", v, &err));
  }
  std::string Run(std::int64_t scope, std::int64_t show = 0) {
    // Scope 1 looks under the machine root, 2 finds the user's key, and 0 finds a machine key as
    // well. The empty argument is for a path to an uninstaller, used when no name is given.
    UninstallPrevious(t.context, u"Demo", scope, u"", show, u"OUTCOME");
    return t.Value("OUTCOME");
  }
  void SetUp() override {
    // First, as it creates the folders and variables that the log and the context need.
    XrUninstallTest::SetUp();
    fs::create_directories(dir / "old");
  }
};

TEST_F(XrUninstallPreviousTest, OutcomesFromTheLowByteOfTheExitCode) {
  // An exit status keeps only its low byte, so 3010 arrives as 194 and 1602 as 66. These are
  // turned back into the outcomes 3010 and 4, and another failure such as 5 gives 3. With the log
  // version 100000, 194 is not read as 3010 and gives 3 like other failures.
  const struct { int exitCode; const char* version; const char* outcome; } cases[] = {
      {0, "200000", "0"}, {3010 & 0xFF, "200000", "3010"}, {1602 & 0xFF, "200000", "4"},
      {5, "200000", "3"}, {194, "100000", "3"},             {0, "100000", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exitCode);
    Register(TRegistryRoot::kLocalMachine, c.exitCode, c.version, "");
    EXPECT_EQ(c.outcome, Run(1));
  }
  // Neither /u nor --extra from the registry entry is repeated here: the arguments are built
  // afresh, with /S for a silent run.
  EXPECT_EQ("/u " + dir / "old/uninst /S\n", ReadFile(dir / "old/args.txt"));
  // The wait for the uninstaller keeps the user interface alive by pumping its events.
  EXPECT_GT(t.pumps, 0);
}

TEST_F(XrUninstallPreviousTest, ShowFlagOneLeavesOutSilentAndTheCopyIsRemoved) {
  Register(TRegistryRoot::kLocalMachine, 0, "200000", "");
  EXPECT_EQ("0", Run(0, 1));
  EXPECT_EQ("/u " + dir / "old/uninst\n", ReadFile(dir / "old/args.txt"));
  for (const auto& e : fs::directory_iterator(dir.Path())) {
    // rfind with position 0 gives 0 just when the name begins with xrp, the start of the temporary
    // copy's name, so no such entry may be left.
    EXPECT_NE(0u, e.path().filename().string().rfind("xrp", 0)) << e.path();
  }
}

TEST_F(XrUninstallPreviousTest, NothingFoundGivesOne) {
  // Run before anything is registered, so there is no key to find.
  EXPECT_EQ("1", Run(0));
  Register(TRegistryRoot::kCurrentUser, 0, "200000", "");
  EXPECT_EQ("1", Run(1));  // the machine scope does not look at the user's key
  // With an empty name the path is used directly; a program that does not exist counts as nothing
  // found, not as a failure.
  UninstallPrevious(t.context, u"", 0, U(dir / "old/missing"), 0, u"OUTCOME");
  EXPECT_EQ("1", t.Value("OUTCOME"));
}

TEST_F(XrUninstallPreviousTest, MachineInstallationForAllUsersIsElevated) {
  // The machine root and the scope "1" in the log together call for elevation. The elevator of the
  // test context really starts the script, so the outcome 0 is its own exit code.
  Register(TRegistryRoot::kLocalMachine, 0, "200000", "1");
  EXPECT_EQ("0", Run(0));
  ASSERT_EQ(1u, t.elevations.size());
  EXPECT_EQ((std::vector<std::string>{"/u", dir / "old/uninst", "/S"}), t.elevations[0].args);
}

TEST_F(XrUninstallPreviousTest, PerUserUninstallerIsNeverRunAsAdministrator) {
  // The log claims an installation for all users, but the entry is in the user's own part of the
  // registry, which that user can change without special rights. So the claim does not lead to
  // elevation.
  Register(TRegistryRoot::kCurrentUser, 0, "200000", "1");
  EXPECT_EQ("0", Run(2));
  EXPECT_TRUE(t.elevations.empty());
  t.isElevated = true;
  // Left from the first run; without it, the check below can tell whether the second one started
  // the program.
  fs::remove(dir / "old/args.txt");
  // An elevated process would hand its rights to the program it starts, so it refuses with 2 and
  // does not run it.
  EXPECT_EQ("2", Run(2));
  EXPECT_FALSE(PathExists(dir / "old/args.txt"));
}

TEST_F(XrUninstallPreviousTest, ThirtyTwoBitViewIsSearchedToo) {
  Register(TRegistryRoot::kLocalMachine, 0, "200000", "");
  std::string err;
  TRegistryValue v;
  ASSERT_EQ(TRegistryOutcome::kDone, t.context.registry.ReadValue(TRegistryRoot::kLocalMachine,
      std::string(kUninstallKeyPrefix) + "Demo", "UninstallString", &v, &err));
  // The value is read first and then written back under the key for the 32-bit view. With the
  // plain tree gone, the search can succeed only by looking in that view too.
  ASSERT_TRUE(t.context.registry.DeleteTree(TRegistryRoot::kLocalMachine, "Software\\Microsoft", &err) == TRegistryOutcome::kDone);
  ASSERT_TRUE(t.context.registry.WriteValue(TRegistryRoot::kLocalMachine,
      RegistryKeyInView(TRegistryRoot::kLocalMachine, std::string(kUninstallKeyPrefix) + "Demo", true), "UninstallString", v, &err));
  EXPECT_EQ("0", Run(1));
}

}  // namespace
}  // namespace kelvra::xr
