/*
 * Checks that plural expressions compile and then evaluate to the right value, holding TPluralRule
 * against a different reference in each group: rules written as C++ lambdas, Python's gettext,
 * hand-worked results and a JSON file of shared vectors. A rule is compiled from its text first
 * and evaluated at chosen numbers afterwards. Texts outside the grammar or the size limits must
 * make Compile return false, after which the rule answers as n != 1. The limits are tested from
 * both sides, by texts that fit in one test and longer ones in another.
 */
#include "KelvraPluralRule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include <fstream>

#include <nlohmann/json.hpp>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

// Plural expressions from the GNU gettext manual ("Plural forms"), each with the rule the
// manual states in words, coded here independently of the expression.
struct TLanguageRule {
  const char* language;
  const char* expression;
  std::function<int64_t(int64_t)> expected;
};

int64_t LastDigit(int64_t n) { return n % 10; }
int64_t LastTwo(int64_t n) { return n % 100; }
// The exact opposite of n%100<10 || n%100>=20 in the expressions. For 112 the last two digits are
// 12, so this holds and Polish gives form 2, while 122 ends in 22 and gives form 1.
bool InTeens(int64_t n) { return LastTwo(n) >= 10 && LastTwo(n) <= 19; }

const TLanguageRule kLanguages[] = {
    {"French", "(n > 1)", [](int64_t n) -> int64_t { return n == 0 || n == 1 ? 0 : 1; }},
    {"Polish",
     "(n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)",
     [](int64_t n) -> int64_t {
       if (n == 1) return 0;  // one
       if (LastDigit(n) >= 2 && LastDigit(n) <= 4 && !InTeens(n)) return 1;  // 2-4, 22-24...
       return 2;
     }},
    {"Russian",
     "(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2)",
     [](int64_t n) -> int64_t {
       if (LastDigit(n) == 1 && LastTwo(n) != 11) return 0;  // 1, 21, 31... not 11
       if (LastDigit(n) >= 2 && LastDigit(n) <= 4 && !InTeens(n)) return 1;
       return 2;
     }},
    {"Arabic",
     "(n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5)",
     [](int64_t n) -> int64_t {
       if (n == 0) return 0;
       if (n == 1) return 1;
       if (n == 2) return 2;
       if (LastTwo(n) >= 3 && LastTwo(n) <= 10) return 3;   // few
       if (LastTwo(n) >= 11 && LastTwo(n) <= 99) return 4;  // many
       return 5;                                            // 100-102, 200...
     }},
    {"Japanese", "0", [](int64_t) -> int64_t { return 0; }},
};

TEST(PluralRule, RealLanguagesMatchTheirStatedRules) {
  for (const TLanguageRule& language : kLanguages) {
    SCOPED_TRACE(language.language);
    TPluralRule rule;
    ASSERT_TRUE(rule.Compile(language.expression));
    // Going past 100 tells conditions on n apart from conditions on its last digits: Arabic has
    // form 1 for 1 but form 5 for 101, and Russian has form 0 for 101 but form 2 for 111.
    for (int64_t n = 0; n <= 200; ++n) {
      ASSERT_EQ(language.expected(n), rule.Evaluate(n)) << "n=" << n;
    }
  }
}

TEST(PluralRule, AgreesWithPythonGettext) {
  // Python's gettext compiles the same C subset; for non-negative n both must agree.
  const char* expressions[] = {
      "n != 1",
      "n==1 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2",
      "(n==1) ? 0 : (n>=2 && n<=4) ? 1 : 2",
      "n%100==1 ? 0 : n%100==2 ? 1 : n%100==3 || n%100==4 ? 2 : 3",
      "n==0 ? 0 : n==1 ? 1 : n==2 ? 2 : n%100>=3 && n%100<=10 ? 3 : n%100>=11 ? 4 : 5",
      "!(n/10%10==1) && !!(n*3-2 > 7)",
      "(n%10==1 && n%100!=11) ? 0 : ((n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20)) ? 1 : 2)",
  };
  // One Python run serves all expressions. It prints a line of 10001 values for each, in array
  // order, so the loop further down must read the lines in that same order.
  std::ostringstream script;
  script << "import gettext\n";
  for (const char* expression : expressions) {
    // The text lands inside a single-quoted Python literal, so an expression added above must hold
    // no single quote or backslash.
    script << "f = gettext.c2py('" << expression << "')\n"
           << "print(' '.join(str(int(f(n))) for n in range(10001)))\n";
  }
  const test::TCommandResult python = test::RunCommand("python3 -", script.str());
  ASSERT_EQ(0, python.exitCode) << python.output;
  std::istringstream lines(python.output);
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream values(line);
    TPluralRule rule;
    ASSERT_TRUE(rule.Compile(expression));
    for (int64_t n = 0; n <= 10000; ++n) {
      // Stays -1 if the line has too few numbers, and none of these expressions yields -1, so
      // short output fails the comparison.
      int64_t expected = -1;
      values >> expected;
      ASSERT_EQ(expected, rule.Evaluate(n)) << "n=" << n;
    }
  }
}

struct TArithmeticCase {
  const char* expression;
  int64_t n;
  int64_t expected;
};

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Division and remainder by zero give 0, and results that do not fit wrap around. Negative
// constants are written as 0 - 1 because the grammar has no unary minus. The fourth power of
// 99999999999 is worked out in unsigned arithmetic, where wrapping is defined, before the cast.
const TArithmeticCase kArithmetic[] = {
    {"n / 0", 7, 0},
    {"n % 0", 7, 0},
    {"n / (n - n)", kMin, 0},
    {"n / (0 - 1)", kMin, kMin},  // the one quotient that does not fit wraps to itself
    {"n % (0 - 1)", kMin, 0},
    {"n % (0 - 1)", -7, 0},
    {"n + 1", kMax, kMin},        // wraps instead of overflowing
    {"n - 1", kMin, kMax},
    {"n * n * n * n", 99999999999, static_cast<int64_t>(99999999999ull * 99999999999ull *
                                                        99999999999ull * 99999999999ull)},
    {"0 - 7 / 2", 0, -3},          // truncates toward zero
    {"(0 - 7) % 3", 0, -1},
    {"n > 1 && n / 0 == 0", 5, 1},
    {"n == 0 || 1 / n", 0, 1},     // right operand not needed
    {"n < 0", kMin, 1},            // comparisons are signed
    {"!n + !!n", 3, 1},
    {"n ? 10 : 20", 0, 20},
    {"1 ? 2 : 3 ? 4 : 5", 0, 2},   // right-associative
    {"0 ? 2 : 0 ? 4 : 5", 0, 5},
    {"2 + 3 * 4 - 6 / 2", 0, 11},  // precedence
    {"10 - 4 - 3", 0, 3},          // left-associative
    {"1 < 2 == 1", 0, 1},
    {"99999999999", 0, 99999999999},
};

TEST(PluralRule, ArithmeticIsDefinedEverywhere) {
  for (const TArithmeticCase& c : kArithmetic) {
    SCOPED_TRACE(testing::Message() << c.expression << " with n=" << c.n);
    TPluralRule rule;
    ASSERT_TRUE(rule.Compile(c.expression));
    EXPECT_EQ(c.expected, rule.Evaluate(c.n));
  }
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

struct TRefusedCase {
  const char* label;
  std::string expression;
};

TEST(PluralRule, RefusedTextsFallBackToNotOne) {
  // Several rows sit just past a limit: 65 levels where 64 are accepted, 100000000000 where
  // 99999999999 is, and 257 variables with 256 additions, 513 nodes where 511 pass.
  const TRefusedCase cases[] = {
      {"empty", ""},
      {"lone =", "n = 1"},
      {"lone &", "n & 1"},
      {"lone |", "n | 1"},
      {"other letter", "m != 1"},
      {"unary minus", "-1"},
      {"left over", "n != 1 1"},
      {"unclosed", "(n != 1"},
      {"missing else", "n ? 1"},
      {"number at the limit", "n == 100000000000"},
      {"number far too big", "n == 99999999999999999999999999"},
      {"65 nots", Repeat("!", 65) + "n"},
      {"65 nested conditionals", Repeat("n ? 1 : ", 65) + "0"},
      {"deep parentheses", Repeat("(", 100000) + "n" + Repeat(")", 100000)},
      {"too many nodes", "n" + Repeat(" + n", 256)},
  };
  for (const TRefusedCase& c : cases) {
    SCOPED_TRACE(c.label);
    TPluralRule rule;
    // A valid rule goes in first, so a refused text has to displace it. At 1, 0 and 2 the old rule
    // would give 1, 0 and 2, but n != 1 gives 0, 1 and 1, so each check tells them apart.
    ASSERT_TRUE(rule.Compile("n % 3"));
    EXPECT_FALSE(rule.Compile(c.expression));
    EXPECT_EQ(0, rule.Evaluate(1));
    EXPECT_EQ(1, rule.Evaluate(0));
    EXPECT_EQ(1, rule.Evaluate(2));
  }
}

TEST(PluralRule, LimitsAcceptWhatFits) {
  TPluralRule rule;
  EXPECT_TRUE(rule.Compile(Repeat("!", 64) + "n"));
  // An even number of nots turns any nonzero value into 1.
  EXPECT_EQ(1, rule.Evaluate(5));
  EXPECT_TRUE(rule.Compile(Repeat("n ? 1 : ", 64) + "0"));
  EXPECT_TRUE(rule.Compile(Repeat("(", 64) + "n" + Repeat(")", 64)));
  // 256 variables and 255 additions: 511 nodes.
  EXPECT_TRUE(rule.Compile("n" + Repeat(" + n", 255)));
  EXPECT_EQ(256 * 3, rule.Evaluate(3));
  EXPECT_EQ(511, rule.NodeCount());
}

// The vectors the page's own plural interpreter is tested with: both sides must agree.
TEST(PluralRule, AgreesWithThePageOnSharedVectors) {
  std::ifstream in(test::FixturesDir() + "/../vectors/plural.json");
  ASSERT_TRUE(in) << "tests/vectors/plural.json";
  const nlohmann::json vectors = nlohmann::json::parse(in);
  // at() throws on a missing key, so a vector file of the wrong shape fails the test instead of
  // passing with nothing checked.
  for (const auto& rule : vectors.at("rules")) {
    SCOPED_TRACE(rule.at("name").get<std::string>());
    TPluralRule compiled;
    ASSERT_TRUE(compiled.Compile(rule.at("expr").get<std::string>()));
    // Each pair holds n first and the expected value second.
    for (const auto& pair : rule.at("values")) {
      EXPECT_EQ(pair.at(1).get<int64_t>(), compiled.Evaluate(pair.at(0).get<int64_t>()));
    }
  }
  for (const auto& text : vectors.at("refused")) {
    TPluralRule compiled;
    EXPECT_FALSE(compiled.Compile(text.get<std::string>())) << text;
  }
}

}  // namespace
}  // namespace kelvra
