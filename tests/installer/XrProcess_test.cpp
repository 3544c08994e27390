/*
 * Checks how other programs are started: how a command line is split into arguments, how a program
 * runs and reports through a variable, and how the command for raised rights is built. The runs
 * use real programs such as sh and sleep, which leave their findings in an exit code or in a file
 * of the temporary folder. The elevation tests compare a command or expect a refusal, so they need
 * no password dialog.
 */
#include "XrProcess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "XrProgramExports.h"
#include "XrTestContext.h"

namespace kelvra::xr {
namespace {

using kelvra::test::ReadFile;
using kelvra::test::TScopedTempDir;
using test::TTestContext;
using test::U;

TEST(XrCommandLine, SplitsByTheWindowsRules) {
  // Within quotes a doubled quote stands for one quote, so in the "say" case the last of the three
  // closes the argument. An empty pair of quotes is an empty argument, while blanks alone give
  // none.
  const struct { const char* line; std::vector<std::string> args; } cases[] = {
      {"prog a b", {"prog", "a", "b"}},
      {"\"C:\\Program Files\\t.exe\" x", {"C:\\Program Files\\t.exe", "x"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},        // 3 backslashes + quote: one backslash, a quote
      {"p \"a\\\\\" b", {"p", "a\\", "b"}},      // 2 backslashes + quote: one backslash, quote ends
      {"p a\\b\\c", {"p", "a\\b\\c"}},           // backslashes without a quote stay
      {"p \"say \"\"hi\"\"\"", {"p", "say \"hi\""}},
      {"p \"\"", {"p", ""}},
      {"  p   ", {"p"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.args, SplitWindowsCommandLine(c.line)) << c.line;
}

class XrExecuteProgramTest : public ::testing::Test {
 protected:
  TScopedTempDir dir;
  TTestContext t{dir.Path()};
};

TEST_F(XrExecuteProgramTest, WaitedProgramGivesItsExitCode) {
  // The quotes keep "exit 7" together as the single argument that sh expects after -c. The 1 asks
  // to wait for the end.
  ExecuteProgram(t.context, u"sh", u"-c \"exit 7\"", u"", 1, u"RC");
  EXPECT_EQ("7", t.Value("RC"));
}

TEST_F(XrExecuteProgramTest, ProgramNotWaitedForIsStillActive) {
  // sleep is still running when the call returns, and 259 is the code Windows gives for a process
  // that has not ended.
  ExecuteProgram(t.context, u"sleep", u"1", u"", 0, u"RC");
  EXPECT_EQ("259", t.Value("RC"));
}

TEST_F(XrExecuteProgramTest, MissingProgramGivesMinusTheSystemError) {
  ExecuteProgram(t.context, U(dir / "no-such-program"), u"", u"", 1, u"RC");
  EXPECT_EQ("-2", t.Value("RC"));  // ENOENT
  t.Set("RC", "untouched");
  // An empty variable name means that no result is wanted, so nothing may be written.
  ExecuteProgram(t.context, U(dir / "no-such-program"), u"", u"", 1, u"");
  EXPECT_EQ("untouched", t.Value("RC"));
}

TEST_F(XrExecuteProgramTest, ProgramWithABlankRunsQuotedInItsOwnFolder) {
  std::filesystem::create_directories(dir / "Program Files");
  // The script records its working folder and its second argument.
  kelvra::test::WriteFile(dir / "Program Files/t.sh", "#!/bin/sh\npwd > \"$1\"\necho \"$2\" >> \"$1\"\n");
  std::filesystem::permissions(dir / "Program Files/t.sh", std::filesystem::perms::owner_all);
  t.Set("OUT", dir / "out.txt");
  // The blanks around the path are trimmed, the one inside it is kept. With no working folder
  // given, the program's own is used. The semicolon must arrive as plain text, which shows that no
  // shell reads the arguments.
  ExecuteProgram(t.context, U(" " + dir / "Program Files/t.sh "), u"%OUT% \"two words; rm -rf /\"", u"", 1, u"RC");
  EXPECT_EQ("0", t.Value("RC"));
  EXPECT_EQ(dir / "Program Files" + "\ntwo words; rm -rf /\n", ReadFile(dir / "out.txt"));
}

TEST_F(XrExecuteProgramTest, ChildInheritsNoOtherDescriptorOfTheHost) {
  const int inheritable = open("/dev/null", O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(inheritable, 3);
  // test exits with 1 when the descriptor's entry does not exist in the child, so 1 is the good
  // result here.
  ExecuteProgram(t.context, u"sh", U("-c \"test -e /proc/self/fd/" + std::to_string(inheritable) + "\""), u"", 1, u"RC");
  close(inheritable);
  EXPECT_EQ("1", t.Value("RC"));
}

TEST_F(XrExecuteProgramTest, WorkingFolderIsUsedWhenGiven) {
  ExecuteProgram(t.context, u"sh", U("-c \"pwd > " + dir / "cwd.txt\""), U(dir.Path()), 1, u"RC");
  EXPECT_EQ("0", t.Value("RC"));
  EXPECT_EQ(dir.Path() + "\n", ReadFile(dir / "cwd.txt"));
}

}  // namespace
}  // namespace kelvra::xr

namespace kelvra::xr {
namespace {

TEST(XrElevation, PkexecGetsTheDisplayVariablesThroughEnv) {
  // These change the environment of the whole test process. The unset variable must be left out of
  // the command, not passed as empty.
  setenv("DISPLAY", ":7", 1);
  setenv("XAUTHORITY", "/home/u/.Xauthority", 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  // pkexec gives its program a reduced environment, so env sets the display variables again before
  // it starts the real program. "a b" stays one element.
  EXPECT_EQ((std::vector<std::string>{"pkexec", "/usr/bin/env", "DISPLAY=:7", "XAUTHORITY=/home/u/.Xauthority",
                                      "XDG_RUNTIME_DIR=/run/user/1000", "/opt/App/uninstall", "/XRELEVATED",
                                      "a b"}),
            ElevationCommand("/opt/App/uninstall", {"/XRELEVATED", "a b"}));
}

TEST(XrElevation, ProgramsThatEnvWouldMisreadAreRefused) {
  pid_t pid = 0;
  std::string err;
  auto elevator = MakePkexecElevator();
  // env takes an operand with '=' for an assignment and would not run it as a program.
  EXPECT_FALSE(elevator->StartElevated("/opt/a=b/uninstall", {}, &pid, &err));
  EXPECT_FALSE(elevator->StartElevated("uninstall", {}, &pid, &err));
  EXPECT_NE(std::string::npos, err.find("absolute"));
}

}  // namespace
}  // namespace kelvra::xr
