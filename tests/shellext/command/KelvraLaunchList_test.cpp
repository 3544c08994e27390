// The names both sides of a launch request agree on: temporary folder and list file names.
#include "KelvraLaunchList.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace kelvra::test {
namespace {

// Pins the names that the shell side and the desktop program must both arrive at. GetTempFolder is
// asked again after each change of the two environment variables, so it has to follow the
// environment as it stands at the call. The second test fixes the exact shape of a list file's
// name and the characters a line of the list may hold.
TEST(ShellListNames, TemporaryFolder) {
  struct TCase {
    const char* label;
    const char* runtime;  // nullptr: unset
    const char* tmpdir;
    const char* folder;
  };
  const TCase cases[] = {
      {"runtime folder first", "/run/user/1000", "/var/tmp", "/run/user/1000/"},
      {"trailing slash kept single", "/run/user/1000/", nullptr, "/run/user/1000/"},
      {"relative runtime folder ignored", "run", "/var/tmp", "/var/tmp/"},
      {"empty runtime folder ignored", "", "/var/tmp", "/var/tmp/"},
      {"neither", nullptr, nullptr, "/tmp/"},
      {"relative TMPDIR ignored", nullptr, "tmp", "/tmp/"},
  };
  // The pointer from getenv may go stale once the variable changes, so the text is copied first;
  // later the pointer only tells set from unset.
  const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
  const std::string runtimeBefore = savedRuntime != nullptr ? savedRuntime : "";
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string tmpBefore = savedTmp != nullptr ? savedTmp : "";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    c.runtime != nullptr ? ::setenv("XDG_RUNTIME_DIR", c.runtime, 1) : ::unsetenv("XDG_RUNTIME_DIR");
    c.tmpdir != nullptr ? ::setenv("TMPDIR", c.tmpdir, 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(c.folder, GetTempFolder());
  }
  savedRuntime != nullptr ? ::setenv("XDG_RUNTIME_DIR", runtimeBefore.c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
  savedTmp != nullptr ? ::setenv("TMPDIR", tmpBefore.c_str(), 1) : ::unsetenv("TMPDIR");
}

TEST(ShellListNames, ListFileNameAndLines) {
  // The first number is padded to 8 capital hex digits, the second to 16.
  EXPECT_EQ("kelvra-shell-00001A2B-00000000DEADBEEF.txt", ShellListFileName(0x1A2B, 0xDEADBEEF));
  EXPECT_EQ("kelvra-shell-FFFFFFFF-FFFFFFFFFFFFFFFF.txt", ShellListFileName(0xFFFFFFFFu, ~0ull));
  EXPECT_TRUE(FitsShellListLine("/d/a b \xff.txt"));
  EXPECT_FALSE(FitsShellListLine("/d/a\nb"));
  // Each line of the list holds one path, so either line-break character would split it.
  EXPECT_FALSE(FitsShellListLine("/d/a\rb"));
}

}  // namespace
}  // namespace kelvra::test
