// Opening links: a recording xdg-open first on PATH shows the exact argument vector (no shell
// between) and the account it ran in; an elevated installer opens as the desktop user.
#include "XrDesktopOpen.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "KelvraTestSupport.h"

namespace kelvra::xr {
namespace {

using kelvra::test::PathExists;
using kelvra::test::ReadFile;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;

class XrDesktopOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Readable by every account: the opener may run as another user.
    ::chmod(dir.Path().c_str(), 0755);
    ::mkdir((dir / "bin").c_str(), 0755);
    ::mkdir((dir / "out").c_str(), 01777);
    ::chmod((dir / "out").c_str(), 01777);
    WriteFile(dir / "bin/xdg-open",
              "#!/bin/sh\n{ id -u; echo \"$HOME\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > " +
                  (dir / "out/record") + "\n");
    ::chmod((dir / "bin/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    ::setenv("PATH", (dir.Path() + "/bin:" + savedPath).c_str(), 1);
    ::unsetenv("PKEXEC_UID");
    ::unsetenv("SUDO_UID");
  }
  void TearDown() override {
    ::setenv("PATH", savedPath.c_str(), 1);
    ::unsetenv("PKEXEC_UID");
  }
  // Opens the target and waits for the opener; its record.
  std::string Open(std::u16string_view target, bool isElevated) {
    const pid_t pid = OpenForDesktopUser(target, isElevated);
    EXPECT_GT(pid, 0);
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return ReadFile(dir / "out/record");
  }
  TScopedTempDir dir{};
  std::string savedPath;
};

TEST_F(XrDesktopOpenTest, TheTargetIsOneArgumentWithoutQuotesAndNoShellSeesIt) {
  const std::string record = Open(u"  \"https://example.org/a b?x=$(touch pwned);y\"  ", false);
  EXPECT_EQ(std::to_string(::getuid()) + "\n" + std::getenv("HOME") + "\n[https://example.org/a b?x=$(touch pwned);y]\n",
            record);
  EXPECT_FALSE(PathExists("pwned"));
}

TEST_F(XrDesktopOpenTest, AnEmptyTargetOpensNothing) {
  EXPECT_EQ(-1, OpenForDesktopUser(u" \"\" ", false));
  EXPECT_EQ(-1, OpenForDesktopUser(u"", true));
  EXPECT_FALSE(PathExists(dir / "out/record"));
}

TEST_F(XrDesktopOpenTest, AnElevatedInstallerOpensAsTheUserWhoElevatedIt) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root";
  ::setenv("PKEXEC_UID", "65534", 1);
  TXrDesktopUser user;
  ASSERT_TRUE(FindDesktopUser(&user));
  const std::string record = Open(u"file:///tmp/licence.html", true);
  EXPECT_EQ("65534\n" + user.home + "\n[file:///tmp/licence.html]\n", record);
}

TEST_F(XrDesktopOpenTest, RootIsNoDesktopUser) {
  ::setenv("PKEXEC_UID", "0", 1);
  TXrDesktopUser user;
  EXPECT_FALSE(FindDesktopUser(&user));
  ::setenv("PKEXEC_UID", "12abc", 1);
  EXPECT_FALSE(FindDesktopUser(&user));
}

}  // namespace
}  // namespace kelvra::xr
