// Starting the desktop program: argument vectors, the list file, the test log, the debug log and
// the real start of a stand-in program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>

#include "KelvraLaunchRequest.h"
#include "KelvraShellExt.h"
#include "KelvraShellTestFixture.h"

namespace kelvra::test {
namespace {

using Argv = std::vector<std::string>;

// Builds selections of an exact length, so that tests can stand right on the limit between passing
// paths as arguments and writing them to a list file.
class ShellLaunch : public ShellTest {
 protected:
  // A split selection whose command line is exactly units UTF-16 units long; its one path mixes
  // two-byte and four-byte characters so that bytes and units differ.
  TPathArray SelectionOfUnits(std::size_t units) {
    const std::string head = "/d/\xC3\xA9\xF0\x9F\x98\x80";  // "é" is 1 unit, the emoji 2
    TPathArray paths{head};
    const std::size_t base = CommandLineUnits({MainProgram(), head});
    EXPECT_LE(base, units);
    // Each "x" adds one unit and needs no quoting, so the padding closes the gap exactly. The
    // subtraction is unsigned, so units must not be below base, the length without padding.
    paths[0] += std::string(units - base, 'x');
    EXPECT_EQ(units, CommandLineUnits({MainProgram(), paths[0]}));
    return paths;
  }
};

TEST_F(ShellLaunch, ArgumentVectorPerAction) {
  struct TCase {
    const char* label;
    TLaunchAction action;
    TPathArray paths;
    Argv argv;
  };
  const std::string exe = MainProgram();
  // Uniting names only the first piece. Splitting passes each path as one argument of its own,
  // unquoted, so blanks, quotes and a leading dash stay as they are.
  const TCase cases[] = {
      {"unite passes the first piece", TLaunchAction::laUnite, {"/d/a.001", "/d/a.002"},
       {exe, "--unite", "/d/a.001"}},
      {"project", TLaunchAction::laProject, {"/d/p.kvc"}, {exe, "--open", "/d/p.kvc"}},
      {"split passes every path", TLaunchAction::laSplit, {"/d/a b", "/d/-x", "/d/\"q'"},
       {exe, "/d/a b", "/d/-x", "/d/\"q'"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.argv, LaunchArguments(c.action, c.paths, exe));
  }
}

TEST_F(ShellLaunch, NothingToLaunch) {
  EXPECT_EQ(E_INVALIDARG, LaunchMain(TLaunchAction::laNone, {"/d/a"}));
  EXPECT_EQ(E_INVALIDARG, LaunchMain(TLaunchAction::laSplit, {}));
  EXPECT_EQ("", TestLog());
}

TEST_F(ShellLaunch, TestLogLineGivesTheArgumentsBackToAShell) {
  // Nearly every argument holds something a shell would change or lose if it were not quoted:
  // blanks, quotes, a variable, a command, a line break, bytes that are not UTF-8, and an empty
  // argument.
  const Argv argv{"/k/Kelvra", "plain", "a b", "it's", "\"q\"", "-x", "$HOME", "`id`",
                  "two\nlines", "\xff\xfe", ""};
  WriteFile(work / "line", FormatTestLogLine(argv));
  // python's shlex is the outside judge of the quoting; it prints each argument in hex.
  const TCommandResult python = RunCommand(
      "python3 -c 'import shlex,sys; t=open(sys.argv[1],\"rb\").read().decode(\"utf-8\",\"surrogateescape\");"
      " assert t.endswith(\"\\n\"); print(\" \".join(a.encode(\"utf-8\",\"surrogateescape\").hex() or \"-\""
      " for a in shlex.split(t)))' " + ShellQuote(work / "line"));
  ASSERT_EQ(0, python.exitCode);
  std::string expected;
  for (const std::string& arg : argv) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps the index in range: FF gives digits[15] twice, while a signed char
    // would make the shift negative.
    for (const unsigned char c : arg) hex += {digits[c >> 4], digits[c & 15]};
    // An empty argument has no hex digits, so both sides write "-" to keep its place visible.
    expected += (expected.empty() ? "" : " ") + (hex.empty() ? std::string("-") : hex);
  }
  EXPECT_EQ(expected + "\n", python.output);
}

TEST_F(ShellLaunch, TestLogReceivesOneLinePerLaunchAndStartsNothing) {
  EXPECT_EQ(S_OK, LaunchMain(TLaunchAction::laProject, {"/d/p.kvc"}));
  EXPECT_EQ(S_OK, LaunchMain(TLaunchAction::laUnite, {"/d/a.001", "/d/a.kvd"}));
  EXPECT_EQ(FormatTestLogLine({MainProgram(), "--open", "/d/p.kvc"}) +
                FormatTestLogLine({MainProgram(), "--unite", "/d/a.001"}),
            TestLog());
  EXPECT_TRUE(messages.empty());  // the program is missing, but nothing was to be started
}

TEST_F(ShellLaunch, CommandLineOfExactly32000UnitsIsPassedAsItIs) {
  const TPathArray paths = SelectionOfUnits(kMaxCommandLineUnits);
  EXPECT_EQ(S_OK, LaunchMain(TLaunchAction::laSplit, paths));
  EXPECT_EQ(FormatTestLogLine({MainProgram(), paths[0]}), TestLog());
  // The limit itself still counts as fitting, so no list file may appear.
  EXPECT_TRUE(TemporaryNames().empty());
}

TEST_F(ShellLaunch, OneUnitMoreGoesThroughAListFile) {
  // The second path will cost 13 units, so the first leaves room for them and the two together end
  // one unit above the limit.
  TPathArray paths = SelectionOfUnits(kMaxCommandLineUnits + 1 - 13);
  paths.push_back("/d/b c.txt");  // a blank, two quotes and 10 characters: 13 units
  ASSERT_EQ(kMaxCommandLineUnits + 1, CommandLineUnits(LaunchArguments(TLaunchAction::laSplit, paths, MainProgram())));
  EXPECT_EQ(S_OK, LaunchMain(TLaunchAction::laSplit, paths));

  const std::vector<std::string> names = TemporaryNames();
  ASSERT_EQ(1u, names.size());
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08X", static_cast<unsigned>(::getpid()));
  // The process id is known, but the tick is not fixed in this test, so its 16 digits are only
  // matched by pattern.
  EXPECT_TRUE(std::regex_match(names[0], std::regex(std::string("kelvra-shell-") + pid + "-[0-9A-F]{16}\\.txt")))
      << names[0];
  const std::string list = temporary / names[0];
  EXPECT_EQ(FormatTestLogLine({MainProgram(), "--file-list", list}), TestLog());
  // Each path is closed by CR LF, the last one included, and the path with a blank needs no quotes
  // because a line holds just one path.
  EXPECT_EQ(paths[0] + "\r\n" + paths[1] + "\r\n", ReadFile(list));
  struct stat st;
  // lstat does not follow links, so a link under this name would fail the check for a regular
  // file.
  ASSERT_EQ(0, ::lstat(list.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask keeps the special bits as well as the permissions, so the mode must be exactly read
  // and write for the owner.
  EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(ShellLaunch, PathWithLineBreakCannotGoInTheListFile) {
  for (const char* breakText : {"\n", "\r"}) {
    // The selection has to be above the limit; otherwise the paths would be passed as arguments
    // and no list would be tried.
    TPathArray paths = SelectionOfUnits(kMaxCommandLineUnits + 1 - 13);
    paths.push_back(std::string("/d/b") + breakText + "c.txt");
    // Emptied each round, so the comparison covers the single message of this launch.
    messages.clear();
    EXPECT_EQ(E_FAIL, LaunchMain(TLaunchAction::laSplit, paths));
    EXPECT_EQ((std::vector<std::string>{"The list of the selected files cannot be written to " +
                                        temporary.Path() + "/."}),
              messages);
  }
  EXPECT_TRUE(TemporaryNames().empty());
  EXPECT_EQ("", TestLog());
}

TEST_F(ShellLaunch, PlantedNameAtTheListFileIsNeverWrittenThrough) {
  // With the tick fixed, the name of the list is known beforehand and can be occupied.
  SetShellTickForTests(0x1234);
  const std::string name = ShellListFileName(static_cast<uint32_t>(::getpid()), 0x1234);
  const std::string victim = work / "victim";
  WriteFile(victim, "keep");
  // Opening the name for writing in the ordinary way would follow this link and overwrite "keep".
  ASSERT_EQ(0, ::symlink(victim.c_str(), (temporary / name).c_str()));
  const TPathArray paths = SelectionOfUnits(kMaxCommandLineUnits + 1);

  // A taken name makes the launch fail: one message is shown and nothing is logged as started.
  EXPECT_EQ(E_FAIL, LaunchMain(TLaunchAction::laSplit, paths));
  EXPECT_EQ("keep", ReadFile(victim));
  EXPECT_EQ(1u, messages.size());
  EXPECT_EQ("", TestLog());
  // A plain file planted under the name is not truncated either.
  ASSERT_EQ(0, ::unlink((temporary / name).c_str()));
  WriteFile(temporary / name, "someone else's");
  EXPECT_EQ(E_FAIL, LaunchMain(TLaunchAction::laSplit, paths));
  EXPECT_EQ("someone else's", ReadFile(temporary / name));
}

// Sets TMPDIR for one test and gives the earlier setting back.
class TScopedTmpDirSetting {
 public:
  explicit TScopedTmpDirSetting(const std::string& value) {
    const char* before = std::getenv("TMPDIR");
    // Tells an unset variable from one set to an empty text, so that either can be restored.
    hadValue = before != nullptr;
    if (hadValue) saved = before;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  // Runs on early exits too, such as a failed ASSERT, so the setting does not leak into the next
  // test.
  ~TScopedTmpDirSetting() { hadValue ? ::setenv("TMPDIR", saved.c_str(), 1) : ::unsetenv("TMPDIR"); }
  // A copy would restore the variable a second time, at the wrong moment.
  TScopedTmpDirSetting(const TScopedTmpDirSetting&) = delete;
  TScopedTmpDirSetting& operator=(const TScopedTmpDirSetting&) = delete;

 private:
  bool hadValue = false;
  std::string saved;
};

TEST_F(ShellLaunch, WithoutRuntimeFolderTheListGoesIntoAFolderOfItsOwn) {
  ::unsetenv("XDG_RUNTIME_DIR");
  // With the runtime folder unset, TMPDIR decides, and the fixture's temporary folder now plays a
  // shared one.
  const TScopedTmpDirSetting tmpdir(temporary.Path());
  SetShellTickForTests(0x1234);
  const std::string name = ShellListFileName(static_cast<uint32_t>(::getpid()), 0x1234);
  // Someone has planted the list's name in the shared folder.
  const std::string victim = work / "victim";
  WriteFile(victim, "keep");
  ASSERT_EQ(0, ::symlink(victim.c_str(), (temporary / name).c_str()));
  const TPathArray paths = SelectionOfUnits(kMaxCommandLineUnits + 1);

  // The same planted name that stops the launch in the runtime folder does no harm here, because
  // the list is written inside a newly made folder.
  ASSERT_EQ(S_OK, LaunchMain(TLaunchAction::laSplit, paths));
  EXPECT_EQ("keep", ReadFile(victim));
  std::string folder;
  // Two entries are expected, the planted link and the new folder, so the one with the other name
  // is the folder.
  for (const std::string& entry : TemporaryNames()) {
    if (entry != name) folder = temporary / entry;
  }
  ASSERT_EQ(2u, TemporaryNames().size());
  EXPECT_TRUE(std::regex_match(folder, std::regex(".*/kelvra-shell-[A-Za-z0-9]{6}"))) << folder;
  struct stat st;
  ASSERT_EQ(0, ::lstat(folder.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Owner only: other users can neither read the list nor put anything beside it.
  EXPECT_EQ(0700u, st.st_mode & 07777);
  const std::string list = folder + "/" + name;
  EXPECT_EQ(FormatTestLogLine({MainProgram(), "--file-list", list}), TestLog());
  EXPECT_EQ(paths[0] + "\r\n", ReadFile(list));

  // The desktop program reads the list and takes it away with its folder.
  ParseLaunchRequest({"--file-list", list});
  EXPECT_FALSE(PathExists(list));
  EXPECT_FALSE(PathExists(folder));
  // The clean-up takes the list and its own folder, but not the link planted beside them.
  EXPECT_TRUE(PathExists(temporary / name));
}

TEST_F(ShellLaunch, ListOfAFailedStartIsRemoved) {
  ::unsetenv("KELVRA_SHELL_TEST_LOG");
  const TPathArray paths = SelectionOfUnits(kMaxCommandLineUnits + 1);
  // Both places are tried because they leave different things behind: a file alone in the runtime
  // folder, a file within its own folder elsewhere. Both settings lead to the same directory, so
  // TemporaryNames sees what remains in either case.
  for (const bool runtimeFolder : {true, false}) {
    SCOPED_TRACE(runtimeFolder ? "in the runtime folder" : "in a shared temporary folder");
    runtimeFolder ? ::setenv("XDG_RUNTIME_DIR", temporary.Path().c_str(), 1)
                  : ::unsetenv("XDG_RUNTIME_DIR");
    const TScopedTmpDirSetting tmpdir(temporary.Path());
    ::unlink(MainProgram().c_str());
    EXPECT_EQ(E_FAIL, LaunchMain(TLaunchAction::laSplit, paths));  // no program
    EXPECT_EQ(std::vector<std::string>(), TemporaryNames());
    WriteFile(MainProgram(), "not a program");
    ::chmod(MainProgram().c_str(), 0755);
    // The file may be executed but is neither a binary nor a script, so the system refuses it with
    // ENOEXEC. By then the list has been written and must be taken away again.
    EXPECT_EQ(HResultFromErrno(ENOEXEC), LaunchMain(TLaunchAction::laSplit, paths));
    EXPECT_EQ(std::vector<std::string>(), TemporaryNames());
  }
}

TEST_F(ShellLaunch, MissingDesktopProgramIsShownToTheUser) {
  ::unsetenv("KELVRA_SHELL_TEST_LOG");
  // With the test log unset a real start is attempted, so here the missing program matters.
  EXPECT_EQ(E_FAIL, LaunchMain(TLaunchAction::laSplit, {"/d/a.txt"}));
  EXPECT_EQ((std::vector<std::string>{"Kelvra was not found next to the shell extension (" +
                                      MainProgram() + "). Please reinstall Kelvra."}),
            messages);
}

// The stand-in program writes its working folder and arguments, NUL-separated, then renames
// the file into place so that a reader never sees half of it.
void WriteStandIn(const std::string& path, const std::string& out) {
  // The shell's printf repeats its format for each argument, which closes the folder and every
  // argument with a NUL. That keeps blanks and line breaks within arguments unambiguous.
  WriteFile(path, "#!/bin/sh\nprintf '%s\\0' \"$PWD\" \"$@\" > " + ShellQuote(out + ".tmp") +
                      " && mv " + ShellQuote(out + ".tmp") + " " + ShellQuote(out) + "\n");
  ::chmod(path.c_str(), 0755);
}

TEST_F(ShellLaunch, StartsTheProgramBesideTheLibraryWithAnArgumentVector) {
  ::unsetenv("KELVRA_SHELL_TEST_LOG");
  const std::string out = work / "argv";
  WriteStandIn(MainProgram(), out);
  // Paths that would not survive a shell or a text conversion: a blank, a command substitution and
  // a byte that is not UTF-8.
  const TPathArray paths{"/d/a b.txt", "/d/$(touch pwned)", "/d/\xff.bin"};
  EXPECT_EQ(S_OK, LaunchMain(TLaunchAction::laSplit, paths));
  // The program runs on its own; wait (bounded) until its report is there.
  for (int i = 0; i < 600 && !PathExists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait gives up after 600 rounds of 50 ms, about 30 seconds.
  ASSERT_TRUE(PathExists(out));
  // The program has to start in the library's folder, which is also where a shell running the
  // touch command would leave "pwned". The NUL is added as a character, since a string literal
  // "\0" would add nothing.
  std::string expected = library.Path() + '\0';
  for (const std::string& path : paths) expected += path + '\0';
  EXPECT_EQ(expected, ReadFile(out));
  EXPECT_FALSE(PathExists(library / "pwned"));
  EXPECT_TRUE(messages.empty());
}

TEST_F(ShellLaunch, FailedStartGivesTheSystemError) {
  ::unsetenv("KELVRA_SHELL_TEST_LOG");
  WriteFile(MainProgram(), "not a program");
  ::chmod(MainProgram().c_str(), 0644);  // no execute bit: refused even to root
  EXPECT_EQ(HResultFromErrno(EACCES), LaunchMain(TLaunchAction::laSplit, {"/d/a.txt"}));
  ::chmod(MainProgram().c_str(), 0755);  // neither a program nor a script
  EXPECT_EQ(HResultFromErrno(ENOEXEC), LaunchMain(TLaunchAction::laSplit, {"/d/a.txt"}));
  // A start refused by the system is told through the return value alone, unlike a missing
  // program, which also brings up a message.
  EXPECT_TRUE(messages.empty());
}

// The intermediate's report and the program's exec error travel through one pipe and may come
// in either order; the order varies from run to run, so the start is repeated.
TEST_F(ShellLaunch, FailedStartIsNeverTakenForTheProgramId) {
  ::unsetenv("KELVRA_SHELL_TEST_LOG");
  WriteFile(MainProgram(), "not a program");
  ::chmod(MainProgram().c_str(), 0755);
  const HRESULT expected = HResultFromErrno(ENOEXEC);
  int wrong = 0;
  HRESULT firstWrong = S_OK;
  for (int run = 0; run < 300; ++run) {
    const HRESULT hr = LaunchMain(TLaunchAction::laSplit, {"/d/a.txt"});
    // The increment happens only for wrong answers and yields the old count, so all of them are
    // counted but just the first is kept for the report.
    if (hr != expected && wrong++ == 0) firstWrong = hr;
  }
  EXPECT_EQ(0, wrong) << "first wrong answer 0x" << HResultHex(firstWrong);
}

// ---- Debug log -------------------------------------------------------------------------------

class ShellDebugLog : public ShellTest {
 protected:
  // Lies in the fixture's temporary folder. Logging happens only if this file already exists, so
  // tests that want lines create it first.
  std::string LogPath() const { return temporary / "kelvrashell-debug.log"; }
};

TEST_F(ShellDebugLog, AbsentLogIsNeverCreated) {
  // Three ways to the log are tried, directly, through the context lines and through a launch;
  // none may create the file.
  DebugLog("hello");
  LogContext();
  EXPECT_EQ(S_OK, LaunchMain(TLaunchAction::laSplit, {"/d/a.txt"}));
  EXPECT_FALSE(PathExists(LogPath()));
}

TEST_F(ShellDebugLog, ExistingLogOfTheUserGetsLines) {
  WriteFile(LogPath(), "");
  DebugLog("hello");
  DebugLog("again");
  const std::string text = ReadFile(LogPath());
  // The pattern must match the whole file, so it also shows that the second call appends and that
  // nothing else is written. Lines end in CR LF.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d\\.\\d{3} pid \\d+ tid \\d+ hello\r\n"
                                                "\\d\\d:\\d\\d:\\d\\d\\.\\d{3} pid \\d+ tid \\d+ again\r\n")))
      << text;
}

TEST_F(ShellDebugLog, LogsOfOthersAndLinksAreLeftAlone) {
  const std::string target = work / "target";
  WriteFile(target, "");
  ASSERT_EQ(0, ::symlink(target.c_str(), LogPath().c_str()));
  DebugLog("through a link");
  // The link's target belongs to the user and could be written, so only the link itself can be the
  // reason for leaving it alone.
  EXPECT_EQ("", ReadFile(target));
  ASSERT_EQ(0, ::unlink(LogPath().c_str()));

  WriteFile(LogPath(), "");
  // The new owner differs from the effective user, and -1 leaves the group as it is. Giving a file
  // away normally needs root; without that right the rest is skipped, after the link has been
  // checked.
  if (::chown(LogPath().c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot give a file to another user here";
  }
  DebugLog("into another user's file");
  EXPECT_EQ("", ReadFile(LogPath()));
}

TEST_F(ShellDebugLog, InvokeWritesItsLines) {
  WriteFile(LogPath(), "");
  const TComPtr<IExplorerCommand> command = NewCommand();
  ASSERT_TRUE(command);
  uint32_t state = 7;
  // The second argument, 1, is what the log shows as slow=1.
  EXPECT_EQ(S_OK, command->GetState(Items({"/d/a.txt"}).Get(), 1, &state));
  EXPECT_EQ(S_OK, command->Invoke(Items({"/d/a.txt"}).Get(), nullptr));
  const std::string text = ReadFile(LogPath());
  EXPECT_NE(std::string::npos, text.find(" GetState slow=1 state=0 1 file(s) | /d/a.txt\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" Invoke 1 file(s) | /d/a.txt\r\n")) << text;
  EXPECT_NE(std::string::npos, text.find(" context package ")) << text;
  // The result is logged as eight hex digits, so S_OK reads 00000000.
  EXPECT_NE(std::string::npos, text.find(" Invoke -> 00000000\r\n")) << text;
}

}  // namespace
}  // namespace kelvra::test
