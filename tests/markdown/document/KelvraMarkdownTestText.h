// Short forms for the Markdown parser tests: UTF-8 literals in, readable descriptions out.
#pragma once

#include <string>

#include "KelvraMarkdownDocument.h"
#include "KelvraMarkdownText.h"

namespace kelvra::test {

inline std::u16string U(const std::string& utf8) { return Utf8ToUtf16(utf8); }
inline std::string N(const std::u16string& text) { return Utf16ToUtf8(text); }

// "text#kind|text#kind..." for the words, in order.
inline std::string Describe(const TWords& words) {
  std::string out;
  for (const Words_Structure& w : words) {
    if (!out.empty()) out += '|';
    out += N(w.String) + "#" + std::to_string(w.Flag);
  }
  return out;
}

}  // namespace kelvra::test
