// Small helpers over UTF-16 text for the Markdown viewer: the parsers count UTF-16 units, and
// "blank" means the space character only (tabs are turned into blanks before parsing).
// Stateless; any thread may call.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra {

using TU16View = std::u16string_view;

constexpr std::size_t kNoPos = std::u16string_view::npos;

inline bool IsBlank(char16_t c) { return c == u' '; }

TU16View TrimLeft(TU16View text);
TU16View TrimRight(TU16View text);
TU16View Trim(TU16View text);

inline bool StartsWith(TU16View text, TU16View head) { return text.substr(0, head.size()) == head; }
inline bool EndsWith(TU16View text, TU16View tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Lower case for A-Z only.
std::u16string AsciiLower(TU16View text);
// Compares without regard to the case of A-Z.
bool EqualsNoCase(TU16View a, TU16View b);
// Orders without regard to the case of A-Z; ties fall back to the exact units.
bool LessNoCase(TU16View a, TU16View b);

// UTF-8 <-> UTF-16. Invalid sequences and lone surrogates become U+FFFD; never throws.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(TU16View text);

// The number of leading units of text that hold whole code points only, at most maxUnits: a
// cut there never separates the two halves of a surrogate pair.
std::size_t WholeCodePointPrefix(TU16View text, std::size_t maxUnits);

}  // namespace kelvra
