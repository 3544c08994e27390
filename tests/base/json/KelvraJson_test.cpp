#include "KelvraJson.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvra {
namespace {

using TJson = nlohmann::ordered_json;

// The nesting of a parsed value, walked without recursion: the oracle for the scan.
int DepthOf(const TJson& value) {
  int deepest = 0;
  std::vector<std::pair<const TJson*, int>> stack{{&value, 0}};
  while (!stack.empty()) {
    const auto [node, above] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, above + 1);
    for (const TJson& child : *node) stack.emplace_back(&child, above + 1);
  }
  return deepest;
}

std::string Arrays(int depth, const std::string& inside = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + inside +
         std::string(static_cast<std::size_t>(depth), ']');
}

// {"k":{"k":...{"k":inside, "after":1}..., "after":1}: every object has a member after the deep
// one, which makes an ordered object move (copy) the deep value while it is being parsed.
std::string Objects(int depth, const std::string& inside = "0") {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"k":)";
  text += inside;
  for (int i = 0; i < depth; ++i) text += R"(,"after":1})";
  return text;
}

// Texts whose depth the scan must find as the parser does: brackets inside strings, escapes,
// a backslash that ends a string, objects and arrays mixed.
TEST(JsonNestingDepth, AgreesWithTheParsedValue) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"scalar", "17"},
      {"empty array", "[]"},
      {"empty object", "{}"},
      {"brackets in a string", R"(["[[[{{{"])"},
      {"escaped quote then brackets", R"(["\"[[[", []])"},
      {"escaped backslash ends the string", R"(["\\", [[1]]])"},
      {"brackets in a key", R"({"[[[": {"}}}": [1]}})"},
      {"unicode escape", R"(["\u005b\u005b", [2]])"},
      {"siblings", R"([[1], [[2]], [3]])"},
      {"deep arrays", Arrays(300)},
      {"deep objects with members after", Objects(40)},
      {"arrays inside objects", Objects(10, Arrays(10, R"("]]]")"))},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    const TJson value = TJson::parse(text);
    EXPECT_EQ(DepthOf(value), JsonNestingDepth(text, 1000));
  }
}

TEST(JsonNestingDepth, StopsCountingPastTheLimit) {
  EXPECT_EQ(11, JsonNestingDepth(Arrays(100000), 10));
  EXPECT_EQ(3, JsonNestingDepth("]]][[[", 10));  // a stray closing bracket hides nothing
}

struct TParseCase {
  const char* label;
  std::string text;
  bool isAccepted;
  std::string errStart;  // the start of the reason when refused
};

TEST(ParseJsonText, RefusesWhatItMustAndAcceptsTheRest) {
  const std::string tooDeep = "JSON nested deeper than 256 levels";
  const std::vector<TParseCase> cases = {
      {"arrays at the limit", Arrays(kMaxJsonNesting), true, ""},
      {"arrays one past", Arrays(kMaxJsonNesting + 1), false, tooDeep},
      {"objects at the limit", Objects(kMaxJsonNesting), true, ""},
      {"objects one past", Objects(kMaxJsonNesting + 1), false, tooDeep},
      {"100000 arrays, unclosed", std::string(100000, '['), false, tooDeep},
      {"100000 arrays", Arrays(100000), false, tooDeep},
      {"100000 objects", Objects(100000), false, tooDeep},
      {"deep member followed by another",
       R"({"id":)" + Arrays(100000) + R"(,"method":"x"})", false, tooDeep},
      {"brackets in strings do not count",
       Arrays(kMaxJsonNesting, R"("[[[[\"{{{{")"), true, ""},
      // A NUL byte ends the text for the library, so what follows it is neither read nor counted.
      {"NUL byte, then more", std::string("{\"a\": 1}\0[[[", 11), true, ""},
      {"NUL byte, then deep", "[]" + std::string(1, '\0') + Arrays(100000), true, ""},
      {"NUL byte inside", std::string("[\0]", 3), false, "[json.exception.parse_error"},
      {"NUL byte in a string", std::string("[\"a\0b\"]", 7), false,
       "[json.exception.parse_error"},
      {"syntax error", R"({"a":})", false, "[json.exception.parse_error"},
      {"number beyond a double", "[1e400]", false, "[json.exception.out_of_range"},
      {"invalid UTF-8", "[\"\xff\"]", false, "[json.exception.parse_error"},
      {"empty text", "", false, "[json.exception.parse_error"},
  };
  for (const TParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    TJson doc = "untouched";
    std::string err;
    EXPECT_EQ(c.isAccepted, ParseJsonText(c.text, &doc, &err)) << err;
    if (c.isAccepted) {
      EXPECT_TRUE(err.empty());
      // What is accepted can be copied, compared and printed: each recurses once per level.
      const TJson copy = doc;
      EXPECT_EQ(copy, doc);
      EXPECT_FALSE(doc.dump().empty());
    } else {
      EXPECT_EQ(c.errStart, err.substr(0, c.errStart.size()));
      EXPECT_EQ(TJson("untouched"), doc);
    }
  }
  TJson doc;
  EXPECT_FALSE(ParseJsonText("[", &doc, nullptr));  // no reason asked for
}

// Every truncation of a deep document and every byte of it replaced by a bracket or a quote is
// parsed or refused, never crashes, and nothing deeper than the limit is ever accepted.
TEST(ParseJsonText, DamagedDeepTextsNeverPassTheLimit) {
  const std::string good = Objects(kMaxJsonNesting / 2, Arrays(kMaxJsonNesting / 2, R"("x\"[")"));
  std::vector<std::string> texts;
  for (std::size_t cut = 0; cut <= good.size(); cut += 7) texts.push_back(good.substr(0, cut));
  for (std::size_t at = 0; at < good.size(); at += 11) {
    for (const char c : {'[', '{', '"', '\\'}) {
      std::string text = good;
      text[at] = c;
      texts.push_back(std::move(text));
    }
  }
  for (const std::string& text : texts) {
    TJson doc;
    if (ParseJsonText(text, &doc, nullptr)) {
      ASSERT_LE(DepthOf(doc), kMaxJsonNesting) << text;
    }
  }
}

}  // namespace
}  // namespace kelvra
