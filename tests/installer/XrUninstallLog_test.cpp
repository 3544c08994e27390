/*
 * Checks the writing of the uninstall log, from creation through records to the finished file
 * beside the uninstaller. ManageUninstLog creates a temporary log, whose path is in TMPLOG, and
 * AddUninstLog adds records to it until it is finalised or discarded; outside that span records
 * are refused. Finalising also puts the uninstaller program in place. The format tests at the end
 * cover splitting a record into fields and deriving the log's path, and need no context.
 */
#include "XrUninstallLog.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "XrTestContext.h"

namespace kelvra::xr {
namespace {

using kelvra::test::PathExists;
using kelvra::test::ReadFile;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;
using test::TTestContext;
using test::U;

class XrUninstallLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "sfx");
    std::filesystem::create_directories(dir / "app");
    // Finalising copies this program to the path in UNINSTFNAME.
    WriteFile(dir / "sfx/xrremove.dat", "#!/bin/sh\nexit 0\n");
    t.Set("XRSFXPATH", dir / "sfx");
    t.Set("APPTITLE", "Demo App");
    t.Set("DESTPATH", dir / "app");
    t.Set("XRINSTALLSCOPE", "1");
    t.Set("UNINSTFNAME", dir / "app/uninstall");
  }
  // One installation: a log with the given file records, finalised.
  std::int64_t Install(const std::vector<std::string>& files) {
    // A failed step here is noted without stopping, so the caller still gets the result of
    // finalising to compare.
    EXPECT_EQ(0, ManageUninstLog(t.context, kLogCreate));
    for (const std::string& f : files) EXPECT_EQ(0, AddUninstLog(t.context, 0, U(f)));
    return ManageUninstLog(t.context, kLogFinalise);
  }
  TScopedTempDir dir{};
  TTestContext t{dir.Path()};
};

TEST_F(XrUninstallLogTest, RecordsBeforeCreationAreRefused) {
  EXPECT_EQ(kLogNotOpen, AddUninstLog(t.context, 0, u"/x"));
  EXPECT_EQ(kLogNotOpen, ManageUninstLog(t.context, kLogAddDestination));
}

TEST_F(XrUninstallLogTest, CreatedLogHasTheHeaderAndExpandedRecords) {
  t.Set("XRLANGID", "1031");
  ASSERT_EQ(0, ManageUninstLog(t.context, kLogCreate));
  const std::string tempLog = t.Value("TMPLOG");
  // The temporary log lies under TMP, which TTestContext sets to dir.
  EXPECT_EQ(dir.Path(), tempLog.substr(0, dir.Path().size()));
  EXPECT_EQ(0, AddUninstLog(t.context, 1, u"%DESTPATH%/sub"));
  EXPECT_EQ(0, AddUninstLog(t.context, 3, u"\"HKEY_CURRENT_USER\\Software\\Demo\" \"Value Name\""));
  EXPECT_EQ(0, ManageUninstLog(t.context, kLogAddDestination));
  // The header is the section mark, version, title, language and destination, each on a line, then
  // the scope. A record is a tag line and a value line: type 1 writes #folder and type 3 #regval.
  // %DESTPATH% is expanded when the record is written, so the log holds full paths.
  EXPECT_EQ("[XRUninst]\r\n200000\r\nDemo App\r\n1031\r\n" + dir / "app" +
                "\r\n#INSTALLSCOPE=1\r\n#folder\r\n" + dir / "app/sub" +
                "\r\n#regval\r\n\"HKEY_CURRENT_USER\\Software\\Demo\" \"Value Name\"\r\n#destpath\r\n" +
                dir / "app" + "\r\n",
            ReadFile(tempLog));
}

TEST_F(XrUninstallLogTest, RecordsThatWouldBreakTheLogAreRefused) {
  ASSERT_EQ(0, ManageUninstLog(t.context, kLogCreate));
  const std::string before = ReadFile(t.Value("TMPLOG"));
  EXPECT_EQ(kLogRecordRefused, AddUninstLog(t.context, 7, u"/x"));
  // A log is read line by line, so a line break inside a value would become a further #file
  // record, here one for /etc/passwd.
  EXPECT_EQ(kLogRecordRefused, AddUninstLog(t.context, 0, u"/x\r\n#file\r\n/etc/passwd"));
  // The destination record takes its value from a variable and not from an argument, and must pass
  // the same check.
  t.Set("DESTPATH", "/a\nb");
  EXPECT_EQ(kLogRecordRefused, ManageUninstLog(t.context, kLogAddDestination));
  EXPECT_EQ(before, ReadFile(t.Value("TMPLOG")));
}

TEST_F(XrUninstallLogTest, NotLoggedFilesOfThePropertyTableAreLeftOut) {
  t.context.fileProps.Parse(u"bin/cache.db\n\n\n\n1\n");
  ASSERT_EQ(0, ManageUninstLog(t.context, kLogCreate));
  // The call succeeds although nothing is written. The table names files relative to DESTPATH, so
  // bin/cache.db is left out while a file of the same name in lib is still logged.
  EXPECT_EQ(0, AddUninstLog(t.context, 0, U(dir / "app/bin/cache.db")));
  EXPECT_EQ(0, AddUninstLog(t.context, 0, U(dir / "app/lib/cache.db")));
  const std::string log = ReadFile(t.Value("TMPLOG"));
  EXPECT_EQ(std::string::npos, log.find("bin/cache.db"));
  EXPECT_NE(std::string::npos, log.find("lib/cache.db"));
}

TEST_F(XrUninstallLogTest, FinalisePlacesUninstallerAndLogBesideIt) {
  ASSERT_EQ(0, Install({dir / "app/a.txt"}));
  const std::string log = ReadFile(dir / "app/uninstall.log");
  EXPECT_EQ("#!/bin/sh\nexit 0\n", ReadFile(dir / "app/uninstall"));
  // The uninstaller and its log are listed as files of the installation, so that uninstalling
  // removes them as well.
  EXPECT_NE(std::string::npos, log.find("#file\r\n" + dir / "app/uninstall\r\n"));
  EXPECT_NE(std::string::npos, log.find("#file\r\n" + dir / "app/uninstall.log\r\n"));
  // Finalising closes the log: the temporary file is gone and a late record is refused as before
  // creation.
  EXPECT_FALSE(PathExists(t.Value("TMPLOG")));
  EXPECT_EQ(kLogNotOpen, AddUninstLog(t.context, 0, u"/late"));
}

TEST_F(XrUninstallLogTest, SecondInstallationKeepsEarlierSectionsOnlyWhenAsked) {
  ASSERT_EQ(0, Install({dir / "app/first.txt"}));
  ASSERT_EQ(0, Install({dir / "app/second.txt"}));
  std::string log = ReadFile(dir / "app/uninstall.log");
  // Without XRUNINSTADD the second log replaces the first.
  EXPECT_EQ(std::string::npos, log.find("first.txt"));

  t.Set("XRUNINSTADD", "1");
  ASSERT_EQ(0, Install({dir / "app/third.txt"}));
  log = ReadFile(dir / "app/uninstall.log");
  const std::size_t newer = log.find("third.txt");
  const std::size_t older = log.find("second.txt");
  ASSERT_NE(std::string::npos, newer);
  ASSERT_NE(std::string::npos, older);
  // The newest section comes first, and the uninstaller takes its header from the first section.
  EXPECT_LT(newer, older);
  EXPECT_EQ(log.find("[XRUninst]"), 0u);
  // The search from 1 skips the mark at the start of the file, so this finds the heading of the
  // older section.
  EXPECT_NE(std::string::npos, log.find("[XRUninst]", 1));
}

TEST_F(XrUninstallLogTest, FinaliseWithoutUninstallerProgramFails) {
  std::remove((dir / "sfx/xrremove.dat").c_str());
  EXPECT_EQ(-3, Install({}));
}

TEST_F(XrUninstallLogTest, DiscardRemovesTheTemporaryLog) {
  ASSERT_EQ(0, ManageUninstLog(t.context, kLogCreate));
  const std::string tempLog = t.Value("TMPLOG");
  EXPECT_EQ(0, ManageUninstLog(t.context, kLogDiscard));
  EXPECT_FALSE(PathExists(tempLog));
  // Discarding again, with no log open, is not an error, and neither is an unknown action such as
  // 9.
  EXPECT_EQ(0, ManageUninstLog(t.context, kLogDiscard));
  EXPECT_EQ(0, ManageUninstLog(t.context, 9));
}

TEST(XrUninstallLogFormat, QuotedFieldsTable) {
  // Quotes keep blanks inside a field. A closing quote ends the field, so ab"cd ef"gh gives "abcd
  // ef" and "gh". An empty pair of quotes gives no field at all, and an open quote runs to the end
  // of the line.
  const struct { const char* line; std::vector<std::string> fields; } cases[] = {
      {"a b", {"a", "b"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"\" x", {"x"}},
      {"  spaced   out ", {"spaced", "out"}},
      {"\"open field", {"open field"}},
      {"ab\"cd ef\"gh", {"abcd ef", "gh"}},  // an opening quote does not end a field
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fields, SplitQuotedFields(c.line)) << c.line;
}

TEST(XrUninstallLogFormat, LogPathReplacesTheExtension) {
  EXPECT_EQ("/opt/App/uninst.log", LogPathOfUninstaller("/opt/App/uninst.exe"));
  EXPECT_EQ("/opt/App/uninstall.log", LogPathOfUninstaller("/opt/App/uninstall"));
  // The dot in the folder name v1.2 does not count, and a name that begins with its only dot has
  // no extension, so .log is added to it.
  EXPECT_EQ("/opt/v1.2/.remove.log", LogPathOfUninstaller("/opt/v1.2/.remove"));
}

}  // namespace
}  // namespace kelvra::xr
