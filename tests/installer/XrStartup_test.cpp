/*
 * Checks how the runtime fills its context at startup and how its text operations work on that
 * context. InitSfx reads the language and file property files from the folder in XRSFXPATH and
 * then deletes them, while SetBuiltInVariables turns the parameters and the environment into
 * script variables. The text operations are run from tables, and expand variables in their
 * arguments before they work on them. Each test builds its own TTestContext on a temporary folder.
 */
#include "XrStartup.h"

#include <gtest/gtest.h>

#include "XrTestContext.h"
#include "XrTextOps.h"

namespace kelvra::xr {
namespace {

using test::TTestContext;
using test::U;
using kelvra::test::PathExists;
using kelvra::test::TScopedTempDir;
using kelvra::test::WriteFile;

TEST(XrStartup, InitReadsAndDeletesTheInstallerFiles) {
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  // The file starts with a UTF-8 byte order mark, which must not hide the [XRLang] line behind it.
  WriteFile(dir / "xrlng.dat", "\xEF\xBB\xBF[XRLang]\nEnglish\n1033\n#title=Setup\n");
  WriteFile(dir / "xrfprop.dat", "bin/x.so\n\n\n\n1\n");
  t.Set("XRSFXPATH", dir.Path() + "/");
  InitSfx(t.context, 77);

  EXPECT_EQ(dir.Path(), t.Value("XRSFXPATH"));  // trailing separator removed
  EXPECT_EQ(77, t.context.moduleHandle);
  EXPECT_EQ("Setup", t.Expand("#title"));
  ASSERT_NE(nullptr, t.context.fileProps.Find(u"bin/x.so"));
  EXPECT_FALSE(PathExists(dir / "xrlng.dat"));
  EXPECT_FALSE(PathExists(dir / "xrfprop.dat"));
}

TEST(XrStartup, MissingFilesLeaveStringsUnexpanded) {
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  t.Set("XRSFXPATH", dir.Path());
  InitSfx(t.context, 0);
  // A name without a string in the language file expands to itself, so a message still shows which
  // text is absent.
  EXPECT_EQ("#errorunlognotfound", t.Expand("#errorunlognotfound"));
  EXPECT_TRUE(t.context.fileProps.IsEmpty());
}

TEST(XrStartup, ParametersGiveOneEmptyVariableAboveTheCount) {
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  t.context.parameters = {"/S", "two words", "%TMP%"};
  SetBuiltInVariables(t.context);
  // Three parameters set PARAM, PARAM2 and PARAM3, the first without a number, and then an empty
  // PARAM4. Get tells a variable that is set but empty, which returns true, from one that does not
  // exist, such as PARAM5.
  EXPECT_EQ("3", t.Value("PARAMCOUNT"));
  EXPECT_EQ("/S", t.Value("PARAM"));
  EXPECT_EQ("two words", t.Value("PARAM2"));
  std::u16string value;
  EXPECT_TRUE(t.context.variables.Get(u"PARAM4", &value));
  EXPECT_EQ(u"", value);
  EXPECT_FALSE(t.context.variables.Get(u"PARAM5", &value));
  // PARAMS joins the parameters and puts quotes around one with a blank in it.
  EXPECT_EQ("/S \"two words\" " + t.Value("TMP"), t.Value("PARAMS"));  // set with expansion
}

TEST(XrStartup, BuiltInFoldersFollowTheXdgVariables) {
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  // Must be set before SetBuiltInVariables, which works out the folders from the environment.
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  SetBuiltInVariables(t.context);
  EXPECT_EQ(dir / "data/applications", t.Value("PROGMENUDIR"));
  EXPECT_EQ(dir / "config/autostart", t.Value("STARTUPMENUDIR"));
  EXPECT_EQ("1", t.Value("IS64OS"));
  EXPECT_EQ("0", t.Value("ISADMIN"));  // the test context is not elevated
  EXPECT_EQ(8u, t.Value("CURDATE").size());
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
}

TEST(XrStartup, ParamStrNegativeGoesOnFromThePreviousCall) {
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  t.context.parameters = {"a", "b", "c"};
  // Positions count from 0, so 1 is "b". Each -1 moves one on from the call before, first to "c"
  // and then past the end, which gives an empty string as position 9 does.
  EXPECT_EQ(u"b", ParamStr(t.context, 1));
  EXPECT_EQ(u"c", ParamStr(t.context, -1));
  EXPECT_EQ(u"", ParamStr(t.context, -1));
  EXPECT_EQ(u"", ParamStr(t.context, 9));
}

struct TOpCase {
  const char16_t* expression;
  std::int64_t operation;
  const char16_t* argument;
  const char16_t* result;
};

// Operation 0 trims white space, 1 trims the given characters from both ends, 2 gives the length,
// 3 and 4 take that many characters from the left or right, and an unknown one such as 7 returns
// the text unchanged. A count beyond the length gives the whole text and a negative one nothing.
// "%V%" has length 5 because it becomes "hello" first.
TEST(XrTextOps, PerformOpVarTable) {
  const TOpCase cases[] = {
      {u"  abc  ", 0, u"", u"abc"},   {u"xxabcxx", 1, u"x", u"abc"}, {u"abc", 2, u"", u"3"},
      {u"abcdef", 3, u"2", u"ab"},    {u"abcdef", 4, u"2", u"ef"},   {u"abc", 3, u"9", u"abc"},
      {u"abc", 4, u"-1", u""},        {u"abc", 7, u"", u"abc"},      {u"%V%", 2, u"", u"5"},
      {u"xxx", 1, u"x", u""},         {u"abc", 1, u"", u"abc"},
  };
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  t.Set("V", "hello");
  for (const TOpCase& c : cases) {
    EXPECT_EQ(std::u16string(c.result), PerformOpVar(t.context, c.expression, c.operation, c.argument))
        << ToUtf8(c.expression) << " op " << c.operation;
  }
}

struct TFindCase {
  const char16_t* text;
  const char16_t* search;
  std::int64_t start;
  std::int64_t caseFlag;
  const char16_t* result;
};

// The result is a position counted from 1, as text, and "0" when nothing is found. Only flag 1
// compares case; 2 behaves like 0. An empty text, an empty search or a start beyond the end all
// give "0".
TEST(XrTextOps, FindStringTable) {
  const TFindCase cases[] = {
      {u"abcABC", u"BC", 3, 0, u"5"}, {u"abcABC", u"BC", 3, 1, u"5"}, {u"abcABC", u"bc", 3, 1, u"0"},
      {u"abcABC", u"bc", -4, 1, u"2"}, {u"abc", u"", 1, 0, u"0"},     {u"", u"a", 1, 0, u"0"},
      {u"abc", u"c", 99, 0, u"0"},    {u"abc", u"C", 1, 2, u"3"},
  };
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  for (const TFindCase& c : cases) {
    EXPECT_EQ(std::u16string(c.result), FindString(t.context, c.text, c.search, c.start, c.caseFlag))
        << ToUtf8(c.text) << " / " << ToUtf8(c.search) << " from " << c.start;
  }
}

TEST(XrTextOps, StringReplaceExpandsAllThreeAndIgnoresAnEmptySearch) {
  TScopedTempDir dir;
  TTestContext t(dir.Path());
  t.Set("WHO", "World");
  // %who% becomes "World" first, and then both it and WORLD are replaced, since the search ignores
  // case.
  EXPECT_EQ(u"Hello there, there", StringReplace(t.context, u"Hello %who%, WORLD", u"world", u"there"));
  EXPECT_EQ(u"abc", StringReplace(t.context, u"abc", u"", u"x"));
}

}  // namespace
}  // namespace kelvra::xr
