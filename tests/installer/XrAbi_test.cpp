// The shared library as a host sees it: loaded with dlopen, every export resolved into a typed
// table, the dynamic symbol table holding exactly the documented names, and the error boundary.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include "KelvraTestSupport.h"
#include "xrcore64.h"

namespace {

using kelvra::test::RunCommand;
using kelvra::test::ShellQuote;
using kelvra::test::TScopedTempDir;

// The order is part of the contract: SetUpTestSuite writes the address of the first name into the
// first field of TXrCoreTable, the second into the second, and so on. Two names swapped here but
// not there would leave each pointer under the other's type, and the size check below would not
// notice.
constexpr const char* kExportNames[] = {
    "InitSFX", "CleanupSFX", "SetVar", "EvalVar", "EvalVarBuf", "PerformOpVar", "ReplaceVarInFile",
    "ManageUninstLog", "AddUninstLog", "InitUninstall", "PerformUninstall", "UninstallPrevious",
    "XRRegDeleteValue", "XRRegDeleteKey", "XRRegDeleteKeysRecursive", "XRRegisterServer",
    "ShowDialogBox", "AddDlgComponent", "XRDlgGetDlgItem", "ShowProgressBox",
    "XRReadDataFromFile", "XRWriteDataToFile", "XRGetFileInfo", "CheckFileProp", "ExecuteProgram",
    "IsProcessElevated", "GetSpecialDirectory", "ParamStr", "XRFindString", "XRStringReplace",
    "CheckData", "XRWinSendMessage", "XRWinPostMessage"};

// Every export with the type its declaration gives it.
struct TXrCoreTable {
  // decltype does not evaluate its operand, so naming the export here creates no link-time
  // reference to it, while a changed signature in the header still reaches the calls below at
  // compile time.
  decltype(&::InitSFX) InitSFX;
  decltype(&::CleanupSFX) CleanupSFX;
  decltype(&::SetVar) SetVar;
  decltype(&::EvalVar) EvalVar;
  decltype(&::EvalVarBuf) EvalVarBuf;
  decltype(&::PerformOpVar) PerformOpVar;
  decltype(&::ReplaceVarInFile) ReplaceVarInFile;
  decltype(&::ManageUninstLog) ManageUninstLog;
  decltype(&::AddUninstLog) AddUninstLog;
  decltype(&::InitUninstall) InitUninstall;
  decltype(&::PerformUninstall) PerformUninstall;
  decltype(&::UninstallPrevious) UninstallPrevious;
  decltype(&::XRRegDeleteValue) XRRegDeleteValue;
  decltype(&::XRRegDeleteKey) XRRegDeleteKey;
  decltype(&::XRRegDeleteKeysRecursive) XRRegDeleteKeysRecursive;
  decltype(&::XRRegisterServer) XRRegisterServer;
  decltype(&::ShowDialogBox) ShowDialogBox;
  decltype(&::AddDlgComponent) AddDlgComponent;
  decltype(&::XRDlgGetDlgItem) XRDlgGetDlgItem;
  decltype(&::ShowProgressBox) ShowProgressBox;
  decltype(&::XRReadDataFromFile) XRReadDataFromFile;
  decltype(&::XRWriteDataToFile) XRWriteDataToFile;
  decltype(&::XRGetFileInfo) XRGetFileInfo;
  decltype(&::CheckFileProp) CheckFileProp;
  decltype(&::ExecuteProgram) ExecuteProgram;
  decltype(&::IsProcessElevated) IsProcessElevated;
  decltype(&::GetSpecialDirectory) GetSpecialDirectory;
  decltype(&::ParamStr) ParamStr;
  decltype(&::XRFindString) XRFindString;
  decltype(&::XRStringReplace) XRStringReplace;
  decltype(&::CheckData) CheckData;
  decltype(&::XRWinSendMessage) XRWinSendMessage;
  decltype(&::XRWinPostMessage) XRWinPostMessage;
};
// Stops the build when a name or a field is added on one side only: 33 names need exactly 33
// pointers without padding. It compares counts, not order.
static_assert(sizeof(TXrCoreTable) == std::size(kExportNames) * sizeof(void*));

class XrAbi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The library's registry goes to a folder of the test's own.
    static TScopedTempDir registryDir;
    // Set before dlopen, so that even code run while the library loads would find it. The
    // directory object is static because the tests need the folder long after this function has
    // returned.
    setenv("KELVRA_REGISTRY_DIR", registryDir.Path().c_str(), 1);
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call; RTLD_LOCAL
    // keeps the exports out of the global scope, so they are reached through the table.
    library = dlopen(XRCORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, library) << dlerror();
    // The table is filled as a plain array of pointers, which works because every field is one
    // function pointer of the size of a void*.
    void** slot = reinterpret_cast<void**>(&table);
    for (const char* name : kExportNames) {
      *slot = dlsym(library, name);
      ASSERT_NE(nullptr, *slot) << name;
      ++slot;
    }
  }
  static inline void* library = nullptr;
  // Static, so the tests share one loaded library, and variables set by one test are still there
  // in the next. It also lets the lambdas without a capture in the error test use the table.
  static inline TXrCoreTable table{};
};

TEST_F(XrAbi, DynamicSymbolsAreExactlyTheDocumentedNames) {
  const auto nm = RunCommand("nm -D --defined-only " + ShellQuote(XRCORE_LIBRARY));
  ASSERT_EQ(0, nm.exitCode);
  std::set<std::string> defined;
  std::istringstream lines(nm.output);
  std::string address, kind, name;
  // Each line of nm is read as three fields: address, kind, name.
  while (lines >> address >> kind >> name) {
    // T is a global symbol in the code section. An exported data object or a weak symbol has
    // another letter and fails here, even before the names are compared.
    EXPECT_EQ("T", kind) << name;
    defined.insert(name);
  }
  // Equal sets work in both directions: a name that is missing and a name that leaked out both
  // fail.
  EXPECT_EQ(std::set<std::string>(std::begin(kExportNames), std::end(kExportNames)), defined);
}

TEST_F(XrAbi, TextsGoInAndComeBackAsUtf16) {
  EXPECT_EQ(0, table.SetVar(u"Who", u"W\u00F6rld \U0001F600"));
  // The variable was set as Who and is found as WHO, so case does not count in names, and /$
  // becomes a line end. Wrapping the expected text in a u16string compares contents rather than
  // addresses.
  EXPECT_EQ(std::u16string(u"Hello W\u00F6rld \U0001F600\r\n"), table.EvalVar(u"Hello %WHO%/$"));
  EXPECT_EQ(std::u16string(u""), table.EvalVar(nullptr));  // a null text is empty
  EXPECT_EQ(0, table.SetVar(u"EMPTY", nullptr));
  EXPECT_EQ(std::u16string(u"[]"), table.EvalVar(u"[%EMPTY%]"));
}

TEST_F(XrAbi, ResultBufferGetsNothingBeforeItAndCountsBytes) {
  char16_t buffer[6] = {u'#', u'#', u'#', u'#', u'#', u'#'};
  // Eight bytes hold four units; one goes to the final zero, so "abc" is kept and 6 is returned.
  // Elements 1 to 4 are written, which leaves the marks at 0 and 5 to show any write outside.
  EXPECT_EQ(6, table.EvalVarBuf(u"abcdef", buffer + 1, 8));  // three units, six bytes
  EXPECT_EQ(u'#', buffer[0]);
  EXPECT_EQ(std::u16string(u"abc"), buffer + 1);
  EXPECT_EQ(u'#', buffer[5]);
  // Three bytes have room for one whole unit, which leaves no place for text beside a final zero.
  EXPECT_EQ(0, table.EvalVarBuf(u"abc", buffer, 3));
  EXPECT_EQ(0, table.EvalVarBuf(u"abc", nullptr, 64));
}

TEST_F(XrAbi, FlagsCountOnlyWhenOne) {
  // With the flag at 1 case counts and "b" is not in "aB", hence 0. With 2 or -1 the flag is off
  // and the match is at position 2, counted from one.
  EXPECT_EQ(std::u16string(u"0"), table.XRFindString(u"aB", u"b", 1, 1));
  EXPECT_EQ(std::u16string(u"2"), table.XRFindString(u"aB", u"b", 1, 2));
  EXPECT_EQ(std::u16string(u"2"), table.XRFindString(u"aB", u"b", 1, -1));
}

TEST_F(XrAbi, ResultsStayPerThread) {
  const char16_t* mine = table.XRStringReplace(u"main thread", u"main", u"this");
  std::u16string other;
  // The result is copied inside the thread, because storage kept per thread may be gone once the
  // thread ends. With one shared buffer, the first pointer would now show "ather".
  std::thread([&] { other = table.XRStringReplace(u"other", u"o", u"a"); }).join();
  EXPECT_EQ(std::u16string(u"this thread"), mine);
  EXPECT_EQ(u"ather", other);
}

TEST_F(XrAbi, DialogsWithoutDefinitionsAreNotBuiltAndSaySo) {
  EXPECT_EQ(4, table.ShowDialogBox(u"dlgwelcome", nullptr));
  EXPECT_EQ(0, table.ShowProgressBox(nullptr));
  EXPECT_EQ(0, table.XRDlgGetDlgItem(1, 1));
  EXPECT_EQ(0, table.AddDlgComponent(u"a", u"b", u"%C%", 0));
  EXPECT_EQ(0, table.XRWinSendMessage(1, 0x000E, 0, 0));
  EXPECT_EQ(0, table.XRWinPostMessage(1, 0x0010, 0, 0));
}

TEST_F(XrAbi, ErrorsStopAtTheBoundaryWithTheirReport) {
  // The failure value differs by export: -1, an empty text, 1 or 4. A host has to know which one
  // applies.
  const struct { const char* name; std::function<bool()> failsAsDocumented; } cases[] = {
      {"SetVar", [] { return table.SetVar(u"A", u"1") == -1; }},
      {"EvalVar", [] { return std::u16string(table.EvalVar(u"x")).empty(); }},
      {"ManageUninstLog", [] { return table.ManageUninstLog(2) == -1; }},
      {"CheckFileProp", [] { char16_t b[4] = {u'x', 0}; return table.CheckFileProp(0, b, 8) == 1; }},
      {"ShowDialogBox", [] { return table.ShowDialogBox(u"d", nullptr) == 4; }},
      {"XRRegisterServer", [] { return table.XRRegisterServer(u"x", 1, 10) == -1; }},
  };
  setenv("XRCORE_DEBUG", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("XRCORE_TEST_FAULT", c.name, 1);
    // Nothing may leave the loop body between the start of the capture and its end, so the outcome
    // is stored and checked only afterwards.
    testing::internal::CaptureStderr();
    const bool failed = c.failsAsDocumented();
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failed);
    // The match ends before the line number, which changes whenever the library's source does.
    EXPECT_NE(std::string::npos, report.find(std::string("[XRCore] Error #99 | test fault in ") + c.name + " | Line: "))
        << report;
  }
  unsetenv("XRCORE_TEST_FAULT");
  unsetenv("XRCORE_DEBUG");
  EXPECT_EQ(0, table.SetVar(u"A", u"1"));  // the library goes on working
}

TEST_F(XrAbi, CleanupReturnsZero) {
  EXPECT_EQ(0, table.CleanupSFX());
  // Evaluation still works after the cleanup, which matters here because the tests share one
  // library and may run in another order.
  EXPECT_EQ(std::u16string(u"x"), table.EvalVar(u"x"));
}

}  // namespace
