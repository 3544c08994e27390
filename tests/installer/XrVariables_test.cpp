/*
 * Checks how a variable store expands text: Set resolves a value at the moment it is stored,
 * SetUnexpanded keeps it raw until Expand runs. Each test builds its own store, so no test depends
 * on another. The language tests share one sample file, which ParseLanguageFile turns into a list
 * of strings plus the first language id. The list goes into the store first and the id after it,
 * and the expected texts follow the id in force.
 */
#include "XrVariables.h"

#include <gtest/gtest.h>

#include "XrText.h"

namespace kelvra::xr {
namespace {

TEST(XrVariables, ValueIsExpandedOnceWhenSet) {
  TXrVariables v;
  v.Set(u"A", u"x");
  // %A% is resolved here, while A is still x, so B holds xy and the later change of A cannot reach
  // it.
  v.Set(u"B", u"%A%y");
  v.Set(u"A", u"z");
  EXPECT_EQ(u"xy", v.Expand(u"%B%"));
  EXPECT_EQ(u"z", v.Expand(u"%A%"));
}

TEST(XrVariables, NamesMatchWithoutCaseAndUnknownNamesStay) {
  TXrVariables v;
  v.Set(u"A", u"1");
  v.Set(u"a", u"2");  // the same variable
  EXPECT_EQ(u"2 2 %NEVER%", v.Expand(u"%a% %A% %NEVER%"));
}

TEST(XrVariables, LineBreakMarkerBecomesCrLf) {
  TXrVariables v;
  EXPECT_EQ(u"Line\r\nNext", v.Expand(u"Line/$Next"));
}

TEST(XrVariables, ReplacementIsOnePassOverTheStore) {
  TXrVariables v;
  v.SetUnexpanded(u"FIRST", u"%SECOND%");
  v.SetUnexpanded(u"SECOND", u"two");
  // SECOND comes later in the pass, so what FIRST brought in is matched too.
  EXPECT_EQ(u"two", v.Expand(u"%FIRST%"));
  v.SetUnexpanded(u"THIRD", u"%FIRST%");
  // FIRST came earlier: its key brought in by THIRD stays.
  EXPECT_EQ(u"%FIRST%", v.Expand(u"%THIRD%"));
}

// Four lines yield strings: one ahead of the blocks, two under 1033 and one under 1031. The last
// header has no number after it and adds none.
constexpr char16_t kLanguageFile[] =
    u"; comment\r\n"
    u"#before=no block=\r\n"
    u"[XRLang]\r\n"
    u"English\r\n"
    u"1033\r\n"
    u"  #hello=Hello=ignored\r\n"
    u"#errorunlognotfound=Log not found\r\n"
    u"[XRLang]\r\n"
    u"Deutsch\r\n"
    u"1031\r\n"
    u"#hello=Hallo\r\n"
    u"[xrlang]\r\n"
    u"not a block\r\n";

TEST(XrVariables, LanguageFileGivesStringsPerLanguage) {
  std::int64_t first = -1;
  const std::vector<TXrLanguageString> strings = ParseLanguageFile(kLanguageFile, &first);
  EXPECT_EQ(1033, first);
  ASSERT_EQ(4u, strings.size());
  EXPECT_EQ(u"#before", strings[0].name);
  EXPECT_EQ(0, strings[0].languageId);
  EXPECT_EQ(u"Hello", strings[1].text);  // text ends at the second "="
  EXPECT_EQ(1033, strings[1].languageId);
  EXPECT_EQ(1031, strings[3].languageId);
}

TEST(XrVariables, SettingXrLangIdSwitchesLanguageStrings) {
  std::int64_t first = 0;
  TXrVariables v;
  v.SetLanguageStrings(ParseLanguageFile(kLanguageFile, &first));
  v.SetLanguageId(first);
  EXPECT_EQ(u"Hello world", v.Expand(u"#HELLO world"));
  v.Set(u"XRLANGID", u"1031");
  EXPECT_EQ(1031, v.LanguageId());
  EXPECT_EQ(u"Hallo world", v.Expand(u"#hello world"));
  // A value that is not a number sets the id to 0, and the string stored under id 0 is found.
  v.Set(u"XRLANGID", u"none");
  EXPECT_EQ(0, v.LanguageId());
  EXPECT_EQ(u"no block", v.Expand(u"#before"));
}

TEST(XrVariables, LanguageStringsExpandBeforeVariables) {
  std::int64_t first = 0;
  TXrVariables v;
  // The text is cut at the second "=", leaving Hi %NAME%. If variables went first, %NAME% would
  // remain in the result.
  v.SetLanguageStrings(ParseLanguageFile(u"#greet=Hi %NAME%=\n", &first));
  v.Set(u"NAME", u"Ann");
  EXPECT_EQ(u"Hi Ann", v.Expand(u"#greet"));
}

}  // namespace
}  // namespace kelvra::xr
