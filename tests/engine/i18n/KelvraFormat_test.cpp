/*
 * Checks a printf-like formatter whose arguments carry their own types, so a placeholder that does
 * not fit its argument converts it instead of misreading memory. A table holds one call and its
 * expected text per row, and a single test runs them all. Two further tests cover what a table
 * shows badly: padding that must stay bounded, and a sweep over generated placeholder texts where
 * returning at all is the result.
 */
#include "KelvraFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace kelvra {
namespace {

struct TFormatCase {
  const char* label;
  // A plain function pointer is enough because the lambdas made by CASE capture nothing.
  std::string (*run)();
  const char* expected;
};

// The format and its braced argument list come last and travel as __VA_ARGS__, since the
// preprocessor splits {1, 2} at the comma. Wrapping the call in a lambda delays it until the row
// runs, under that row's trace.
#define CASE(label, expected, ...) \
  {label, [] { return FormatText(__VA_ARGS__); }, expected}

// Some rows hide a rule. 9007199254740993 is 2^53 + 1, which a double cannot hold, so %f must
// print integers without converting them. "%.2s" of "héllo" keeps two characters, which are three
// bytes. "%.5e" counts significant digits, not decimals: 1.5000E+003. After "%1:s" the next plain
// %s takes argument 2.
const TFormatCase kCases[] = {
    // Plain conversions.
    CASE("text", "a b", "%s %s", {"a", "b"}),
    CASE("percent", "100% sure", "100%% sure", {}),
    CASE("decimal", "-42 7", "%d %d", {-42, 7}),
    CASE("int64 min", "-9223372036854775808", "%d", {std::numeric_limits<int64_t>::min()}),
    CASE("uint64 max as %d", "18446744073709551615", "%d",
         {std::numeric_limits<uint64_t>::max()}),
    CASE("unsigned of negative", "18446744073709551615", "%u", {-1}),
    CASE("hex upper", "FF FF", "%x %X", {255, 255u}),
    CASE("crc text", "0000ABCD", "%.8x", {0xABCDu}),
    CASE("min digits", "000000005", "%.9d", {5}),
    CASE("min digits negative", "-05", "%.2d", {-5}),
    CASE("time", "+02:30", "+%.2d:%.2d", {2, 30}),
    CASE("width right", "[   ab]", "[%5s]", {"ab"}),
    CASE("width left", "[ab   ]", "[%-5s]", {"ab"}),
    CASE("width counts code points", "[  é]", "[%3s]", {"é"}),
    CASE("zero fill", "000000FF -0042", "%08X %05d", {255, -42}),
    CASE("precision cuts text", "ab", "%.2s", {"abcdef"}),
    CASE("precision keeps code points whole", "hé", "%.2s", {"héllo"}),
    CASE("star width", "[   x]", "[%*s]", {4, "x"}),
    CASE("negative star width aligns left", "[x   ]", "[%*s]", {-4, "x"}),
    CASE("star precision", "0042", "%.*d", {4, 42}),
    CASE("fixed default", "3.14", "%f", {3.14159}),
    CASE("fixed precision", "2.500", "%.3f", {2.5}),
    CASE("fixed integer exact", "9007199254740993.00", "%f", {9007199254740993LL}),
    CASE("thousands", "1,234,567.89", "%n", {1234567.891}),
    CASE("thousands integer", "-1,000.0", "%.1n", {-1000}),
    CASE("money", "12,345.60", "%m", {12345.6}),
    CASE("scientific", "1.5000E+003", "%.5e", {1500.0}),
    CASE("general", "0.25 1E+20", "%g %g", {0.25, 1e20}),
    CASE("pointer", "00000000000000FF", "%p", {255}),
    CASE("non finite", "NAN INF -INF", "%f %e %g",
         {std::nan(""), HUGE_VAL, -HUGE_VAL}),
    // Indexes are 0-based and move the position of the plain placeholders after them.
    CASE("reordered", "b a", "%1:s %0:s", {"a", "b"}),
    CASE("plain after index", "b c", "%1:s %s", {"a", "b", "c"}),
    CASE("index repeats", "a a a", "%0:s %0:s %0:s", {"a"}),
    // Mismatched types convert instead of being misread.
    CASE("number for %s", "42 -1 0.5", "%s %s %s", {42, -1LL, 0.5}),
    CASE("text for %d", "abc", "%d", {"abc"}),
    CASE("text for %d keeps width", "  abc", "%5d", {"abc"}),
    CASE("text for %x %f %p", "a b c", "%x %f %p", {"a", "b", "c"}),
    CASE("double for %d truncates", "2 -2", "%d %d", {2.9, -2.9}),
    CASE("huge double for %d", "1E+300", "%d", {1e300}),
    CASE("integer for %e", "1.0E+002", "%.2e", {100}),
    // Hostile catalogue texts.
    CASE("missing args print nothing", "x  ", "%s %s %s", {"x"}),
    CASE("no args at all", " and ", "%d and %s", {}),
    CASE("index past the end", "[]", "[%5:s]", {"a"}),
    CASE("lone percent", "%", "%", {1}),
    CASE("percent at the end", "50%", "50%", {}),
    CASE("unknown letter stays", "%q %y", "%q %y", {"a"}),
    CASE("incomplete spec", "%5", "%5", {"a"}),
    CASE("precision without digits", "%.s", "%.s", {"a"}),
    CASE("star with text arg ignored", "b", "%*s", {"a", "b"}),
    CASE("star with missing arg", "", "%*.*d", {}),
    CASE("huge index saturates", "", "%99999999999999999999:s", {"a"}),
};

#undef CASE

TEST(FormatText, Table) {
  for (const TFormatCase& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, c.run());
  }
}

TEST(FormatText, HugeWidthsAreClamped) {
  // A catalogue asking for a hundred million columns gets bounded padding, not gigabytes.
  for (const char* fmt : {"%99999999d", "%.99999999d", "%-99999999s", "%099999999x",
                          "%.99999999f", "%.99999999e", "%.99999999g"}) {
    SCOPED_TRACE(fmt);
    const std::string out = FormatText(fmt, {7});
    EXPECT_LE(out.size(), 2048u);
    // Clamping limits the padding or precision but must not lose the value itself.
    EXPECT_NE(out.find('7'), std::string::npos);
  }
  // The most negative int64 has no positive counterpart, so flipping the sign to get a width would
  // overflow. A negative width aligns left, which puts the 1 first.
  const std::string star = FormatText("%*d", {std::numeric_limits<int64_t>::min(), 1});
  EXPECT_LE(star.size(), 2048u);
  EXPECT_EQ('1', star.front());
}

TEST(FormatText, NeverCrashesOnAnyShortText) {
  // Every text of up to three characters from the placeholder alphabet, with a few argument
  // lists of every kind: the formatter must return (ASan/UBSan builds make this strict).
  const std::string alphabet = "%0123456789:-.*dsxXufegnmp %";
  // The alphabet has 28 characters, so the loops build 28 * 28 * 28 = 21952 texts and format each
  // with three argument lists.
  std::string text;
  for (char a : alphabet)
    for (char b : alphabet)
      for (char c : alphabet) {
        // Each text has four characters. Shorter placeholders are covered as well, because a
        // letter, a space or another % can end one early.
        text = {'%', a, b, c};
        (void)FormatText(text, {});
        (void)FormatText(text, {"t"});
        (void)FormatText(text, {-1, 2.5, "t", 3u});
      }
  SUCCEED();
}

}  // namespace
}  // namespace kelvra
