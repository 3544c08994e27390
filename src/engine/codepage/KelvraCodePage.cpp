/*
 * Converts text between Windows-1252 and UTF-8 and tests whether text is well-formed UTF-8. One
 * table serves both directions, indexed by byte one way and searched by code point the other. The
 * validity test and the conversion to Windows-1252 share one decoder, which moves the position
 * forward on every call, even over bad input, so their loops end.
 */
#include "KelvraCodePage.h"

#include <array>

namespace kelvra {
namespace {

// Windows-1252 bytes 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr std::array<uint16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool ToCp1252(uint32_t cp, char& byte) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
    byte = static_cast<char>(cp);
    return true;
  }
  // The index of a match gives the byte: U+20AC sits at index 0 and becomes 0x80. Without a match,
  // byte keeps its old value.
  for (std::size_t k = 0; k < kCp1252High.size(); ++k) {
    if (kCp1252High[k] == cp) {
      byte = static_cast<char>(0x80 + k);
      return true;
    }
  }
  return false;
}

// Enough for the code page: every character it has lies below U+10000.
void AppendUtf8Bmp(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Three-byte form: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

uint32_t NextUtf8CodePoint(std::string_view text, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra = 0;
  uint32_t cp = 0, min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1; cp = b0 & 0x1F; min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2; cp = b0 & 0x0F; min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3; cp = b0 & 0x07; min = 0x10000;
  } else {
    ++pos;
    return kReplacementCharacter;
  }
  // The last continuation byte must lie inside the text before the loop reads any of them.
  if (pos + static_cast<std::size_t>(extra) >= text.size()) {
    ++pos;
    return kReplacementCharacter;
  }
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(text[pos + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      // Skips the lead byte alone, so the byte that broke the sequence is decoded afresh: E2 41 42
      // gives U+FFFD, then A and B.
      ++pos;
      return kReplacementCharacter;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // min catches overlong forms: C0 80 decodes to 0, below 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacementCharacter;
  }
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // An invalid byte reads as U+FFFD and takes one byte; a real U+FFFD takes three.
    if (NextUtf8CodePoint(text, pos) == kReplacementCharacter && pos - start == 1) return false;
  }
  return true;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  // Only a first estimate, since one byte can become three; the string grows if needed.
  out.reserve(bytes.size() + bytes.size() / 2);
  for (const char ch : bytes) {
    // Plain char may be signed, so the range test and table index need the unsigned value.
    const auto b = static_cast<uint8_t>(ch);
    AppendUtf8Bmp(out, (b >= 0x80 && b <= 0x9F) ? kCp1252High[b - 0x80u] : b);
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char byte = 0;
    if (ToCp1252(NextUtf8CodePoint(text, pos), byte)) out += byte;
  }
  return out;
}

}  // namespace kelvra
