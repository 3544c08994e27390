// xr-reg as installers and their scripts run it: exit codes, output and the files it leaves.
#include <gtest/gtest.h>

#include "KelvraTestSupport.h"

namespace {

using kelvra::test::RunCommand;
using kelvra::test::ShellQuote;
using kelvra::test::TScopedTempDir;

class XrRegTool : public ::testing::Test {
 protected:
  // Points the tool at a registry inside the test's folder, so the user's own is left alone. The
  // arguments go to the shell as they are: keys need single quotes for their backslashes, and a
  // pipe may follow, in which case exit code and output are those of its last command.
  kelvra::test::TCommandResult Reg(const std::string& args) {
    return RunCommand("KELVRA_REGISTRY_DIR=" + ShellQuote(dir.Path()) + " " + ShellQuote(XR_REG) + " " + args +
                      " 2>/dev/null");
  }
  TScopedTempDir dir;
};

TEST_F(XrRegTool, AddQueryDeleteAndTheirExitCodes) {
  const std::string key = "'HKEY_CURRENT_USER\\Software\\Tool'";
  EXPECT_EQ(0, Reg("add " + key + " --value Path --data '/opt/Tool'").exitCode);
  EXPECT_EQ(0, Reg("add " + key + " --value Lines --type REG_MULTI_SZ --data a --data b").exitCode);
  // Value names are found whatever their case: "Path" was stored, "path" is asked for.
  EXPECT_EQ("REG_SZ\t/opt/Tool\n", Reg("query " + key + " --value path").output);
  // The strings are joined by a visible backslash and zero, not by a zero byte.
  EXPECT_EQ("REG_MULTI_SZ\ta\\0b\n", Reg("query " + key + " --value Lines").output);
  EXPECT_EQ(1, Reg("query " + key + " --value Missing").exitCode);
  EXPECT_EQ(0, Reg("add 'HKEY_CURRENT_USER\\Software\\Tool\\Sub'").exitCode);
  EXPECT_EQ(3, Reg("delete " + key).exitCode);  // it has a subkey
  EXPECT_EQ(0, Reg("delete " + key + " --tree").exitCode);
  // The tree is gone by now, so the same command reports a missing key with 1.
  EXPECT_EQ(1, Reg("delete " + key + " --tree").exitCode);
}

TEST_F(XrRegTool, ExportIsJsonThatPythonReads) {
  ASSERT_EQ(0, Reg("add 'HKEY_LOCAL_MACHINE\\Software\\Tool' --32 --value N --type REG_QWORD --data 0x100").exitCode);
  // A key written with --32 below Software is found under WOW6432Node in the plain view. The
  // hexadecimal 0x100 is exported as the number 256.
  const auto out = Reg("export 'HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\Tool' | python3 -c "
                       "'import json,sys; print(json.load(sys.stdin)[\"values\"][\"N\"][\"data\"])'");
  EXPECT_EQ("256\n", out.output);
}

TEST_F(XrRegTool, AStoreThatDoesNotReadIsAStoreErrorNotAMissingKey) {
  const std::string key = "'HKEY_CURRENT_USER\\Software\\Tool'";
  ASSERT_EQ(0, Reg("add " + key + " --value Path --data x").exitCode);
  // Before the damage the tool tells a present key (0) from a missing one (1), so the 3 expected
  // below comes from the broken store alone.
  EXPECT_EQ(0, Reg("query " + key).exitCode);
  EXPECT_EQ(1, Reg("query 'HKEY_CURRENT_USER\\Software\\Other'").exitCode);
  const auto hives = RunCommand("find " + ShellQuote(dir.Path()) + " -type f -name '*.json'");
  ASSERT_FALSE(hives.output.empty());
  // find prints one path per line, and each store file is overwritten with text that is not JSON.
  for (std::size_t at = 0, end; (end = hives.output.find('\n', at)) != std::string::npos; at = end + 1) {
    kelvra::test::WriteFile(hives.output.substr(at, end - at), "{ damaged");
  }
  for (const std::string& args : {"query " + key, "export " + key, "query " + key + " --value Path"}) {
    // If this gave 1, a script would take the key for absent and carry on as if nothing were
    // stored.
    EXPECT_EQ(3, Reg(args).exitCode) << args;
  }
}

TEST_F(XrRegTool, BadArgumentsAreUsageErrors) {
  // Covers no command, no key, an unknown command, a short root name, an option without its value,
  // a number that does not parse, and a root without a subkey to delete.
  for (const char* args : {"", "add", "frob 'HKEY_USERS\\x'", "add 'HKLM\\x'", "add 'HKEY_USERS\\x' --value",
                           "add 'HKEY_USERS\\x' --value v --type REG_DWORD --data nope",
                           "delete HKEY_USERS"}) {
    EXPECT_EQ(2, Reg(args).exitCode) << args;
  }
  EXPECT_EQ(0, Reg("--help").exitCode);
}

}  // namespace
