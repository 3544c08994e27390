// Text helpers of the installer runtime. Its texts are UTF-16 (as the exports take them); files,
// paths and the registry store are UTF-8. Comparisons "without regard to case" fold each UTF-16
// unit on its own (simple case folding of the Basic Multilingual Plane), so a folded text keeps
// its length and positions found in it are positions in the original.
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::xr {

std::string ToUtf8(std::u16string_view text);  // unpaired surrogates become U+FFFD
std::u16string ToUtf16(std::string_view utf8);  // invalid sequences become U+FFFD
// The text of a UTF-8 file's bytes: a leading byte order mark skipped, then as ToUtf16.
std::u16string DecodeUtf8SkippingBom(std::string_view bytes);
// UTF-16 units from bytes in little- or big-endian order; an odd last byte is dropped.
std::u16string DecodeUtf16Bytes(std::string_view bytes, bool isBigEndian);

char16_t FoldCase(char16_t unit);
std::u16string FoldCase(std::u16string_view text);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);

// Position of the first occurrence of `what` in `text` at or after `from`; npos when none or
// when `what` is empty.
std::size_t FindNoCase(std::u16string_view text, std::u16string_view what, std::size_t from = 0);
// Every occurrence of `what` replaced by `with`, left to right without overlapping. An empty
// `what` replaces nothing.
std::u16string ReplaceAllNoCase(std::u16string_view text, std::u16string_view what,
                                std::u16string_view with);
std::u16string ReplaceAll(std::u16string_view text, std::u16string_view what,
                          std::u16string_view with);

// Blanks (spaces and tabs) removed at both ends.
std::u16string TrimBlanks(std::u16string_view text);
// Lines of a text, without their CR LF, LF or CR ends; views into text.
std::vector<std::u16string_view> SplitLines(std::u16string_view text);
std::string TrimBlanks(std::string_view text);

// The decimal value at the start of the text after blanks (an optional sign, then digits), 0 when
// there is none; saturates instead of overflowing.
std::int64_t DecimalValue(std::u16string_view text);
std::u16string DecimalText(std::int64_t value);

// A null text counts as the empty text.
std::u16string_view TextArg(const char16_t* text);

}  // namespace kelvra::xr

namespace kelvra::xr {

// Copies text into a caller's buffer of sizeBytes bytes: at most sizeBytes / 2 - 1 units and a
// terminating zero, never cutting a surrogate pair in two. A buffer of fewer than two units gets
// nothing. Returns the number of units written before the zero.
std::size_t CopyToBuffer(std::u16string_view text, char16_t* buffer, std::int64_t sizeBytes);
// The text in a caller's buffer of sizeBytes bytes, up to its zero or the buffer's end.
std::u16string TextInBuffer(const char16_t* buffer, std::int64_t sizeBytes);

}  // namespace kelvra::xr
