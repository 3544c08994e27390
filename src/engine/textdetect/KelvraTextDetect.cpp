// Encoding detection, line-ending count and the record scanner over bytes in memory.
#include "KelvraTextDetect.h"

#include <cstring>

namespace kelvra {

namespace {

constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kQuote = 0x22;

struct TEncodingGuess {
  bool isText = false;
  int32_t encoding = kEncodingBinary;
  int32_t bomBytes = 0;
};

bool StartsWith(const uint8_t* bytes, int64_t length, const uint8_t* mark, int64_t markLength) {
  return length >= markLength && std::memcmp(bytes, mark, static_cast<std::size_t>(markLength)) == 0;
}

// Tolerant UTF-8 check: lead bytes and continuation bytes only; overlong forms, surrogates and
// code points above U+10FFFF pass. A sequence that runs past the end of a sample shorter than its
// file is a character cut by the sample, not an error.
int32_t ClassifyEightBit(const uint8_t* s, int64_t n, int64_t fileSize) {
  bool hasHighByte = false;
  bool cutOff = false;
  int64_t i = 0;
  while (i < n) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    hasHighByte = true;
    int64_t continuations;
    if ((b & 0xE0) == 0xC0) {
      continuations = 1;
    } else if ((b & 0xF0) == 0xE0) {
      continuations = 2;
    } else if ((b & 0xF8) == 0xF0) {
      continuations = 3;
    } else {
      return kEncodingAnsi;
    }
    if (i + continuations >= n) {
      cutOff = true;
      break;
    }
    for (int64_t k = 1; k <= continuations; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return kEncodingAnsi;
    }
    i += continuations + 1;
  }
  if (cutOff && n >= fileSize) return kEncodingAnsi;
  return hasHighByte ? kEncodingUtf8 : kEncodingAscii;
}

// Text without a byte order mark that holds a byte 0: UTF-32 when every unit fits one byte
// order, else UTF-16 when the zero bytes sit clearly on one side of the units.
TEncodingGuess ClassifyWide(const uint8_t* s, int64_t n, int64_t fileSize) {
  TEncodingGuess guess;
  const int64_t quads = n / 4;
  if (quads >= 2 && (n < fileSize || n % 4 == 0)) {
    bool littleOpen = true;
    bool bigOpen = true;
    for (int64_t q = 0; q < quads; ++q) {
      const uint8_t* u = s + 4 * q;
      if ((u[0] | u[1] | u[2] | u[3]) == 0) {
        littleOpen = bigOpen = false;
        break;
      }
      if (u[3] != 0 || u[2] > 0x10) littleOpen = false;
      if (u[0] != 0 || u[1] > 0x10) bigOpen = false;
      if (!littleOpen && !bigOpen) break;
    }
    if (littleOpen || bigOpen) {
      guess.isText = true;
      guess.encoding = littleOpen ? kEncodingUtf32Le : kEncodingUtf32Be;
      return guess;
    }
  }

  const int64_t units = n / 2;
  if (units < 2) return guess;
  if (n >= fileSize && n % 2 != 0) return guess;
  int64_t lowOnly = 0;     // units whose second byte is 0 (L)
  int64_t lowOnlyLf = 0;   // ... whose first byte is LF
  int64_t highOnly = 0;    // units whose first byte is 0 (B)
  int64_t highOnlyLf = 0;  // ... whose second byte is LF
  for (int64_t k = 0; k < units; ++k) {
    const uint8_t b0 = s[2 * k];
    const uint8_t b1 = s[2 * k + 1];
    if (b0 == 0 && b1 == 0) return guess;
    if (b1 == 0) {
      ++lowOnly;
      if (b0 == kLf) ++lowOnlyLf;
    }
    if (b0 == 0) {
      ++highOnly;
      if (b1 == kLf) ++highOnlyLf;
    }
  }
  if (lowOnly >= 2 && 10 * highOnly <= lowOnly && (10 * lowOnly >= units || lowOnlyLf >= 2)) {
    guess.isText = true;
    guess.encoding = kEncodingUtf16Le;
  } else if (highOnly >= 2 && 10 * lowOnly <= highOnly &&
             (10 * highOnly >= units || highOnlyLf >= 2)) {
    guess.isText = true;
    guess.encoding = kEncodingUtf16Be;
  }
  return guess;
}

// The first rule that applies decides; the marks are tried longest first so that FF FE 00 00
// is UTF-32 little-endian, never UTF-16 followed by a NUL character.
TEncodingGuess DetectEncoding(const uint8_t* s, int64_t n, int64_t fileSize) {
  static constexpr uint8_t kUtf32Le[] = {0xFF, 0xFE, 0x00, 0x00};
  static constexpr uint8_t kUtf32Be[] = {0x00, 0x00, 0xFE, 0xFF};
  static constexpr uint8_t kUtf8[] = {0xEF, 0xBB, 0xBF};
  static constexpr uint8_t kUtf16Le[] = {0xFF, 0xFE};
  static constexpr uint8_t kUtf16Be[] = {0xFE, 0xFF};
  struct TMark {
    const uint8_t* bytes;
    int32_t length;
    int32_t encoding;
  };
  static constexpr TMark kMarks[] = {
      {kUtf32Le, 4, kEncodingUtf32Le}, {kUtf32Be, 4, kEncodingUtf32Be},
      {kUtf8, 3, kEncodingUtf8Bom},    {kUtf16Le, 2, kEncodingUtf16Le},
      {kUtf16Be, 2, kEncodingUtf16Be},
  };

  TEncodingGuess guess;
  if (n == 0) {
    guess.isText = true;
    guess.encoding = kEncodingAscii;
    return guess;
  }
  for (const TMark& mark : kMarks) {
    if (StartsWith(s, n, mark.bytes, mark.length)) {
      guess.isText = true;
      guess.encoding = mark.encoding;
      guess.bomBytes = mark.length;
      return guess;
    }
  }
  if (std::memchr(s, 0, static_cast<std::size_t>(n)) != nullptr) return ClassifyWide(s, n, fileSize);
  guess.isText = true;
  guess.encoding = ClassifyEightBit(s, n, fileSize);
  return guess;
}

// The ASCII byte of the unit at s when the unit is clean, else -1.
inline int CleanAsciiByte(const uint8_t* s, TCodeUnitLayout layout) {
  for (int k = 0; k < layout.unitSize; ++k) {
    if (k != layout.asciiByte && s[k] != 0) return -1;
  }
  return s[layout.asciiByte];
}

void CountLineEndings(const uint8_t* s, int64_t n, int64_t from, TTextDetectInfo& info) {
  const TCodeUnitLayout layout = CodeUnitLayout(info.encoding);
  int64_t crLf = 0;
  int64_t loneLf = 0;
  int64_t loneCr = 0;
  bool afterCr = false;
  for (int64_t pos = from; pos + layout.unitSize <= n; pos += layout.unitSize) {
    const int ch = CleanAsciiByte(s + pos, layout);
    if (ch == kLf) {
      ++(afterCr ? crLf : loneLf);
      afterCr = false;
    } else {
      if (afterCr) ++loneCr;
      afterCr = ch == kCr;
    }
  }
  if (afterCr) ++loneCr;

  info.sampleLines = crLf + loneLf + loneCr;
  if (info.sampleLines == 0) {
    info.lineEnding = kLineEndingNone;
  } else if (crLf >= loneLf && crLf >= loneCr) {
    info.lineEnding = kLineEndingCrLf;
  } else if (loneCr > loneLf) {
    info.lineEnding = kLineEndingCr;
  } else {
    info.lineEnding = kLineEndingLf;
  }
}

// Single-byte units: memchr does the walking. The next LF is remembered while quoted fields are
// skipped, so a long line full of quotes is scanned once, not once per field.
int64_t FindRecordEndBytes(const uint8_t* buffer, int64_t start, int64_t end, bool quoteAware,
                           bool& inQuotes) {
  const uint8_t* pos = buffer + start;
  const uint8_t* const stop = buffer + end;
  const uint8_t* nextLf = nullptr;  // valid while nextLf >= pos; stop means "none left"
  while (pos < stop) {
    if (inQuotes) {
      if (!quoteAware) return -1;  // nothing can clear the flag, so no LF ends a record
      const auto* quote = static_cast<const uint8_t*>(
          std::memchr(pos, kQuote, static_cast<std::size_t>(stop - pos)));
      if (quote == nullptr) return -1;
      inQuotes = false;
      pos = quote + 1;
      continue;
    }
    if (nextLf == nullptr || nextLf < pos) {
      const auto* lf = static_cast<const uint8_t*>(
          std::memchr(pos, kLf, static_cast<std::size_t>(stop - pos)));
      nextLf = lf != nullptr ? lf : stop;
    }
    if (quoteAware) {
      const auto* quote = static_cast<const uint8_t*>(
          std::memchr(pos, kQuote, static_cast<std::size_t>(nextLf - pos)));
      if (quote != nullptr) {
        inQuotes = true;
        pos = quote + 1;
        continue;
      }
    }
    return nextLf != stop ? (nextLf - buffer) + 1 : -1;
  }
  return -1;
}

}  // namespace

std::string EncodingName(int32_t kind) {
  switch (kind) {
    case kEncodingAscii: return "ascii";
    case kEncodingAnsi: return "ansi";
    case kEncodingUtf8: return "utf-8";
    case kEncodingUtf8Bom: return "utf-8-bom";
    case kEncodingUtf16Le: return "utf-16-le";
    case kEncodingUtf16Be: return "utf-16-be";
    case kEncodingUtf32Le: return "utf-32-le";
    case kEncodingUtf32Be: return "utf-32-be";
    default: return "binary";
  }
}

std::string LineEndingName(int32_t kind) {
  switch (kind) {
    case kLineEndingCrLf: return "crlf";
    case kLineEndingLf: return "lf";
    case kLineEndingCr: return "cr";
    default: return "none";
  }
}

TCodeUnitLayout CodeUnitLayout(int32_t encoding) {
  switch (encoding) {
    case kEncodingUtf16Le: return {2, 0};
    case kEncodingUtf16Be: return {2, 1};
    case kEncodingUtf32Le: return {4, 0};
    case kEncodingUtf32Be: return {4, 3};
    default: return {1, 0};
  }
}

void AnalyseTextSample(const uint8_t* bytes, int64_t length, int64_t fileSize,
                       TTextDetectInfo& info) {
  info = TTextDetectInfo{};
  if (length < 0) length = 0;
  info.sampleBytes = length;
  const TEncodingGuess guess = DetectEncoding(bytes, length, fileSize);
  if (!guess.isText) return;
  info.isText = true;
  info.encoding = guess.encoding;
  info.bomBytes = guess.bomBytes;
  if (length > 0) CountLineEndings(bytes, length, info.bomBytes, info);
}

int64_t FindRecordEnd(const uint8_t* buffer, int64_t start, int64_t end, TCodeUnitLayout layout,
                      bool quoteAware, bool& inQuotes) {
  if (layout.unitSize == 1 && layout.asciiByte == 0) {
    return FindRecordEndBytes(buffer, start, end, quoteAware, inQuotes);
  }
  for (int64_t pos = start; pos + layout.unitSize <= end; pos += layout.unitSize) {
    const int ch = CleanAsciiByte(buffer + pos, layout);
    if (ch == kLf) {
      if (!inQuotes) return pos + layout.unitSize;
    } else if (ch == kQuote && quoteAware) {
      inQuotes = !inQuotes;
    }
  }
  return -1;
}

}  // namespace kelvra
