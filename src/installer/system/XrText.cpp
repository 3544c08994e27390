/*
 * Converts text between UTF-8 and UTF-16, and compares, searches, replaces, trims and splits it,
 * with helpers for numbers and caller-owned buffers. ToUtf8 and ToUtf16 do not fail on malformed
 * input but put U+FFFD in its place. The case-blind functions rest on FoldCase, which maps one
 * unit to exactly one unit, so a position found in folded text is also valid in the original.
 */
#include "XrText.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace kelvra::xr {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The lead byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
// The caller passes no surrogates and nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves F600, which
    // gives D83D and DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

// The C.UTF-8 locale for towlower_l; made once, never freed (it lives as long as the process).
locale_t FoldLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

// Line breaks are not blanks, so callers that trim whole lines must strip them first.
bool IsBlank(char32_t c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // The reverse of AppendUtf16: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hexadecimal).
      AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00));
      // Skips the low surrogate, which would otherwise be read again as a lone one.
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      // A surrogate without its partner has no valid UTF-8 form.
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    int extra = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3;
      cp = lead & 0x07;
    } else {
      // A stray continuation byte or an impossible lead byte is replaced alone, and decoding
      // resumes at the next byte.
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      // j stays on the byte that does not fit, so it is decoded afresh: E2 82 41 gives one U+FFFD
      // and then "A".
      if (j >= utf8.size() || (static_cast<unsigned char>(utf8[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[j]) & 0x3F);
    }
    // Two-byte forms need no test here, since their lead byte already starts at C2.
    const bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
    // Encoded surrogates are refused too, so ED A0 80 becomes one U+FFFD rather than half a pair.
    if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(out, kReplacement);
      i = j;  // the bytes read so far make one broken character
      continue;
    }
    AppendUtf16(out, cp);
    i = j;
  }
  return out;
}

std::u16string DecodeUtf8SkippingBom(std::string_view bytes) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  return ToUtf16(bytes.substr(0, kBom.size()) == kBom ? bytes.substr(kBom.size()) : bytes);
}

std::u16string DecodeUtf16Bytes(std::string_view bytes, bool isBigEndian) {
  std::u16string text;
  // A single byte left over at the end is ignored. The bytes 41 00 give "A" when isBigEndian is
  // false. Surrogates are passed on unchecked.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    text += static_cast<char16_t>(isBigEndian ? (first << 8) | second : (second << 8) | first);
  }
  return text;
}

char16_t FoldCase(char16_t unit) {
  // ASCII is folded without the locale, so it works even when the locale cannot be made.
  if (unit < 0x80) return (unit >= 'A' && unit <= 'Z') ? static_cast<char16_t>(unit + 32) : unit;
  // Half of a pair has no case of its own, so characters beyond U+FFFF compare exactly.
  if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) return unit;
  const locale_t locale = FoldLocale();
  if (locale == nullptr) return unit;
  const wint_t lower = towlower_l(static_cast<wint_t>(unit), locale);
  // Only folds that stay one unit keep positions; the others are left alone.
  return lower < 0x10000 && !IsHighSurrogate(static_cast<char16_t>(lower)) &&
                 !IsLowSurrogate(static_cast<char16_t>(lower))
             ? static_cast<char16_t>(lower)
             : unit;
}

std::u16string FoldCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& u : out) u = FoldCase(u);
  return out;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  // Folding never changes the length, so texts of different length cannot be equal.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::size_t FindNoCase(std::u16string_view text, std::u16string_view what, std::size_t from) {
  // An empty search text finds nothing here, whereas std::u16string::find would report a match at
  // from.
  if (what.empty() || from > text.size()) return std::u16string::npos;
  const std::u16string foldedText = FoldCase(text);
  return foldedText.find(FoldCase(what), from);
}

std::u16string ReplaceAllNoCase(std::u16string_view text, std::u16string_view what,
                                std::u16string_view with) {
  if (what.empty() || what.size() > text.size()) return std::u16string(text);
  // Matches are looked for in the folded copy, but the kept pieces are cut from the original, so
  // their case survives.
  const std::u16string foldedText = FoldCase(text);
  const std::u16string foldedWhat = FoldCase(what);
  std::u16string out;
  std::size_t start = 0;
  for (std::size_t at = foldedText.find(foldedWhat); at != std::u16string::npos;
       at = foldedText.find(foldedWhat, start)) {
    out.append(text.substr(start, at - start));
    out.append(with);
    // The search resumes behind the match in the source text, so inserted text is not searched
    // again and matches do not overlap: replacing "aa" in "aaa" by "b" gives "ba".
    start = at + what.size();
  }
  out.append(text.substr(start));
  return out;
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view what,
                          std::u16string_view with) {
  // An empty search text would match at every position without moving start, and the loop would
  // not end.
  if (what.empty()) return std::u16string(text);
  std::u16string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(what); at != std::u16string::npos; at = text.find(what, start)) {
    out.append(text.substr(start, at - start));
    out.append(with);
    start = at + what.size();
  }
  out.append(text.substr(start));
  return out;
}

std::u16string TrimBlanks(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Reads blanks, one optional sign and then digits up to the first other character: " -12px" gives
// -12. Text without digits gives 0.
std::int64_t DecimalValue(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const int digit = text[i] - u'0';
    // Tests before multiplying, so the sum cannot overflow. Once value is kMax, each further digit
    // keeps it there. Negative numbers stop at -kMax, one above the smallest int64.
    if (value > (kMax - digit) / 10) {
      value = kMax;
    } else {
      value = value * 10 + digit;
    }
  }
  return negative ? -value : value;
}

std::u16string DecimalText(std::int64_t value) {
  const std::string digits = std::to_string(value);
  // The digits and the sign are ASCII, so widening each char gives the right UTF-16 unit.
  return std::u16string(digits.begin(), digits.end());
}

// A null pointer counts as empty text. The view borrows the caller's characters and must not
// outlive them.
std::u16string_view TextArg(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace kelvra::xr

namespace kelvra::xr {

std::size_t CopyToBuffer(std::u16string_view text, char16_t* buffer, std::int64_t sizeBytes) {
  // Below four bytes there is no room for a unit and its terminator; the buffer is then left
  // untouched, without even a terminator.
  if (buffer == nullptr || sizeBytes < 4) return 0;
  // One unit is kept for the terminator: 10 bytes hold 5 units, so at most 4 of text. An odd last
  // byte is not used.
  std::size_t units = std::min<std::size_t>(text.size(), static_cast<std::size_t>(sizeBytes / 2 - 1));
  // When the cut would fall inside a surrogate pair, the first half is dropped too.
  if (units > 0 && units < text.size() && IsHighSurrogate(text[units - 1])) --units;
  std::copy_n(text.data(), units, buffer);
  buffer[units] = u'\0';
  return units;
}

std::u16string TextInBuffer(const char16_t* buffer, std::int64_t sizeBytes) {
  if (buffer == nullptr || sizeBytes < 2) return std::u16string();
  // The size bounds the scan, so a buffer without a terminator is read to its end and not beyond.
  const std::size_t capacity = static_cast<std::size_t>(sizeBytes / 2);
  std::size_t length = 0;
  while (length < capacity && buffer[length] != u'\0') ++length;
  return std::u16string(buffer, length);
}

// Splits at CR, LF or CR LF. The views point into text, which must outlive them.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' || text[i] == u'\r') {
      lines.push_back(text.substr(start, i - start));
      // Takes CR LF as one break; otherwise it would add an empty line.
      if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  // A break at the very end starts no further line: "a\n" gives one line, "a\n\n" gives "a" and an
  // empty one, and empty text gives none.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace kelvra::xr
