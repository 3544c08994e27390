// The bounded JSON reader.
#include "KelvraJson.h"

#include <exception>
#include <string>

namespace kelvra {

int JsonNestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool isInString = false;
  bool isEscaped = false;
  for (const char c : text) {
    if (isInString) {
      if (isEscaped) {
        isEscaped = false;
      } else if (c == '\\') {
        isEscaped = true;
      } else if (c == '"') {
        isInString = false;
      }
    } else if (c == '"') {
      isInString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) break;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket too many is a syntax error the parser stops at anyway; not counting
      // below zero errs on the side of refusing what follows it.
      --depth;
    }
  }
  return deepest;
}

bool ParseJsonText(std::string_view text, nlohmann::ordered_json* doc, std::string* err) {
  // The library takes a NUL byte for the end of the text and never reads past it.
  if (JsonNestingDepth(text.substr(0, text.find('\0'))) > kMaxJsonNesting) {
    if (err) *err = "JSON nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
    return false;
  }
  try {
    // Every failure of the library derives from std::exception: syntax errors, but also numbers
    // beyond a double ("1e400"), which are not parse errors. A text too large for memory is
    // refused the same way: a reader at a boundary must not die of one message.
    *doc = nlohmann::ordered_json::parse(text.begin(), text.end());
    return true;
  } catch (const std::exception& e) {
    if (err) *err = e.what();
    return false;
  }
}

}  // namespace kelvra
