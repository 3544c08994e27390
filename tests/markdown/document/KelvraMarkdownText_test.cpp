/*
 * Checks the text helpers under the parser: conversion between UTF-8 and UTF-16, including damaged
 * input, cutting without splitting a character, trimming, and comparison without case.
 */
#include "KelvraMarkdownText.h"

#include <gtest/gtest.h>

namespace kelvra {
namespace {

TEST(MarkdownText, Utf8RoundTripAndDamage) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(u"a\u00E9\u20AC\U0001F600z", wide);
  EXPECT_EQ(text, Utf16ToUtf8(wide));
  EXPECT_EQ(u"\uFFFDx", Utf8ToUtf16("\xC3x"));         // cut sequence
  // Damaged input gives one replacement character per bad byte here, not one for the sequence.
  EXPECT_EQ(u"\uFFFD\uFFFD", Utf8ToUtf16("\xC0\xAF"));   // overlong
  EXPECT_EQ(u"\uFFFD\uFFFD\uFFFD", Utf8ToUtf16("\xF0\x9F\x98"));  // cut at the end
  // A lone surrogate has no UTF-8 form and becomes U+FFFD.
  EXPECT_EQ("\xEF\xBF\xBD", Utf16ToUtf8(std::u16string(1, char16_t(0xD800))));
}

TEST(MarkdownText, PrefixKeepsSurrogatePairsWhole) {
  const std::u16string text = u"a\U0001F600b";
  // Units 1 and 2 form the pair, so a limit of 2 falls back to 1.
  EXPECT_EQ(1u, WholeCodePointPrefix(text, 2));
  EXPECT_EQ(3u, WholeCodePointPrefix(text, 3));
  EXPECT_EQ(4u, WholeCodePointPrefix(text, 10));
  EXPECT_EQ(0u, WholeCodePointPrefix(text, 0));
}

TEST(MarkdownText, TrimAndCase) {
  EXPECT_EQ(u"a b", Trim(u"  a b  "));
  EXPECT_EQ(u"", Trim(u"   "));
  EXPECT_TRUE(EqualsNoCase(u"IgNore", u"ignore"));
  EXPECT_TRUE(LessNoCase(u"alpha", u"Beta"));
  EXPECT_FALSE(LessNoCase(u"beta", u"Alpha"));
}

}  // namespace
}  // namespace kelvra
