/*
 * Checks the conversions between UTF-8 and UTF-16, comparing and replacing without case, reading
 * decimal numbers, and copying text to and from buffers of fixed size. The buffer sizes are in
 * bytes, although the buffers hold 16-bit units.
 */
#include "XrText.h"

#include <gtest/gtest.h>

namespace kelvra::xr {
namespace {

TEST(XrText, Utf8RoundTripKeepsSurrogatePairs) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  const std::u16string utf16 = ToUtf16(text);
  // One unit each for a, é, € and z, and two for the emoji, which lies beyond 16 bits.
  EXPECT_EQ(6u, utf16.size());
  EXPECT_EQ(text, ToUtf8(utf16));
}

TEST(XrText, BrokenInputBecomesReplacementCharacters) {
  // The literal is split because b is a hexadecimal digit and would otherwise join the \xFF
  // escape.
  EXPECT_EQ(u"a\uFFFDb", ToUtf16("a\xFF" "b"));
  EXPECT_EQ(u"\uFFFD", ToUtf16("\xE2\x82"));                 // cut short
  EXPECT_EQ("x\xEF\xBF\xBD", ToUtf8(std::u16string(u"x") + char16_t(0xD800)));  // lone surrogate
}

TEST(XrText, CaseIsFoldedBeyondAscii) {
  EXPECT_TRUE(EqualsNoCase(u"%DestPath%", u"%destpath%"));
  EXPECT_TRUE(EqualsNoCase(u"\u00C9T\u00C9", u"\u00E9t\u00E9"));
  EXPECT_FALSE(EqualsNoCase(u"abc", u"abd"));
  // Starting at 1 passes over the match at 0, so the next one is at 3.
  EXPECT_EQ(3u, FindNoCase(u"abcABC", u"Ab", 1));
  EXPECT_EQ(std::u16string::npos, FindNoCase(u"abc", u"", 0));
}

TEST(XrText, ReplaceAllNoCaseGoesLeftToRightWithoutOverlap) {
  // The pairs at 0 and 2 are replaced, and the single a left over stays.
  EXPECT_EQ(u"x-x-a", ReplaceAllNoCase(u"aaAAa", u"aa", u"x-"));
  EXPECT_EQ(u"abc", ReplaceAllNoCase(u"abc", u"", u"zzz"));
}

TEST(XrText, DecimalValueReadsLeadingDigitsOnly) {
  struct Case { const char16_t* text; std::int64_t value; };
  // A number too large for 64 bits stops at the largest value and does not wrap round.
  const Case cases[] = {{u"1033", 1033}, {u"  42x", 42}, {u"-7", -7}, {u"x1", 0}, {u"", 0},
                        {u"99999999999999999999999", INT64_MAX}};
  for (const Case& c : cases) EXPECT_EQ(c.value, DecimalValue(c.text)) << ToUtf8(c.text);
}

TEST(XrText, BufferCopyNeverWritesPastTheBufferNorSplitsAPair) {
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Unit 3 takes the ending zero, so unit 4 is the first one beyond the 8 bytes and must keep its
  // filler.
  EXPECT_EQ(3u, CopyToBuffer(u"abcdef", buffer, 8));  // 8 bytes: three units and the zero
  EXPECT_EQ(std::u16string(u"abc"), std::u16string(buffer));
  EXPECT_EQ(u'#', buffer[4]);

  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(0u, CopyToBuffer(u"abc", buffer, 3));  // fewer than two units: nothing at all
  EXPECT_EQ(u'#', buffer[0]);
  EXPECT_EQ(0u, CopyToBuffer(u"abc", nullptr, 100));

  const std::u16string pair = u"ab\U0001F600";  // a, b, high, low
  // Three units would hold a, b and the high half of the pair, which is not valid alone, so only
  // two are copied.
  EXPECT_EQ(2u, CopyToBuffer(pair, buffer, 8));  // room for 3 units: the pair is not cut
  EXPECT_EQ(std::u16string(u"ab"), std::u16string(buffer));
}

TEST(XrText, TextInBufferStopsAtTheBufferEnd) {
  const char16_t unterminated[3] = {u'a', u'b', u'c'};
  // 4 bytes are two units. With no zero in the buffer, the size alone ends the text.
  EXPECT_EQ(u"ab", TextInBuffer(unterminated, 4));
  EXPECT_EQ(u"abc", TextInBuffer(unterminated, 6));
}

}  // namespace
}  // namespace kelvra::xr
