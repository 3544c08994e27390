#include "KelvraSplitRequest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "KelvraCodePage.h"
#include "KelvraFileAPI.h"
#include "KelvraPieceV4.h"
#include "KelvraTextDetect.h"

namespace kelvra {
namespace {

constexpr const char* kNoHexNumber = "No Hexadecimal-Number";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TrimView(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return text.substr(b, e - b);
}

// ---- Piece selection --------------------------------------------------------------------------

// 1 to 10 digits, 1 .. 4294967295; parsed in 64 bits so that no text can wrap.
bool ParsePieceNumber(std::string_view text, uint32_t& n) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < 1 || value > kPieceRangeOpenEnd) return false;
  n = static_cast<uint32_t>(value);
  return true;
}

bool ParsePieceItem(std::string_view item, TPieceRange& range) {
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) {
    if (!ParsePieceNumber(item, range.first)) return false;
    range.last = range.first;
    return true;
  }
  if (!ParsePieceNumber(item.substr(0, dash), range.first)) return false;
  const std::string_view rest = item.substr(dash + 1);
  if (rest.empty()) {
    range.last = kPieceRangeOpenEnd;
    return true;
  }
  return ParsePieceNumber(rest, range.last) && range.last >= range.first;
}

// ---- Sizes ------------------------------------------------------------------------------------

constexpr int64_t kKi = 1024;
constexpr std::array<TSizeUnit, 28> kSizeUnits = {{
    {"", 1}, {"b", 1}, {"byte", 1}, {"bytes", 1}, {"o", 1}, {"octet", 1}, {"octets", 1},
    {"\xD0\xB1", 1},                                      // б
    {"\xD0\xB1\xD0\xB0\xD0\xB9\xD1\x82", 1},              // байт
    {"\xD0\xB1\xD0\xB0\xD0\xB9\xD1\x82\xD0\xB0", 1},      // байта
    {"k", kKi}, {"kb", kKi}, {"kib", kKi}, {"ko", kKi}, {"kio", kKi},
    {"\xD0\xBA\xD0\xB1", kKi},                            // кб
    {"m", kKi * kKi}, {"mb", kKi * kKi}, {"mib", kKi * kKi}, {"mo", kKi * kKi},
    {"mio", kKi * kKi},
    {"\xD0\xBC\xD0\xB1", kKi * kKi},                      // мб
    {"g", kKi * kKi * kKi}, {"gb", kKi * kKi * kKi}, {"gib", kKi * kKi * kKi},
    {"go", kKi * kKi * kKi}, {"gio", kKi * kKi * kKi},
    {"\xD0\xB3\xD0\xB1", kKi * kKi * kKi},                // гб
}};

// Lower case for the letters the unit table can match: ASCII and the basic Cyrillic capitals
// (U+0410..U+042F and U+0400..U+040F); everything else is kept.
std::string LowerUnit(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c + 32);
    } else if ((c == 0xD0) && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      ++i;
      if (d >= 0x90 && d <= 0x9F) {         // А..П -> а..п (D0 B0..D0 BF)
        out += '\xD0';
        out += static_cast<char>(d + 0x20);
      } else if (d >= 0xA0 && d <= 0xAF) {  // Р..Я -> р..я (D1 80..D1 8F)
        out += '\xD1';
        out += static_cast<char>(d - 0x20);
      } else if (d >= 0x80 && d <= 0x8F) {  // Ѐ..Џ -> ѐ..џ (D1 90..D1 9F)
        out += '\xD1';
        out += static_cast<char>(d + 0x10);
      } else {
        out += static_cast<char>(c);
        out += static_cast<char>(d);
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// bytes = number * multiplier, exactly: the number's digits are multiplied as a decimal string,
// so a text of any length neither overflows nor loses precision. Half up depends only on the
// first fractional digit of the exact product.
bool SizeFromDecimal(std::string_view number, int64_t multiplier, int64_t& size) {
  std::string digits;  // all digits, fraction included
  std::size_t fractionDigits = 0;
  bool seenDot = false;
  for (char c : number) {
    if (c == '.') {
      if (seenDot) return false;
      seenDot = true;
    } else {
      digits += c;
      if (seenDot) ++fractionDigits;
    }
  }
  if (digits.empty()) return false;
  // product = digits * multiplier, little-endian decimal digits.
  std::vector<uint8_t> product;
  uint64_t carry = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    const uint64_t v = static_cast<uint64_t>(*it - '0') * static_cast<uint64_t>(multiplier) + carry;
    product.push_back(static_cast<uint8_t>(v % 10));
    carry = v / 10;
  }
  while (carry != 0) {
    product.push_back(static_cast<uint8_t>(carry % 10));
    carry /= 10;
  }
  // Integer part: digits above fractionDigits, most significant first, leading zeros skipped.
  constexpr uint64_t kMaxBytes = 9000000000000000ull;
  uint64_t whole = 0;
  for (std::size_t i = product.size(); i > fractionDigits; --i) {
    const uint8_t d = product[i - 1];
    if (whole > kMaxBytes / 10) return false;  // past 9e15 long before it could wrap
    whole = whole * 10 + d;
    if (whole > kMaxBytes) return false;
  }
  const bool roundUp = fractionDigits > 0 && product[fractionDigits - 1] >= 5;
  bool fractionZero = true;
  for (std::size_t i = 0; i < fractionDigits; ++i) fractionZero = fractionZero && product[i] == 0;
  if (whole == kMaxBytes && !fractionZero) return false;  // above 9e15, however little
  const uint64_t rounded = whole + (roundUp ? 1 : 0);
  if (rounded < 1) return false;  // under half a byte
  size = static_cast<int64_t>(rounded);
  return true;
}

bool ParseSizeItem(std::string_view item, int64_t& size) {
  item = TrimView(item);
  std::size_t n = 0;
  while (n < item.size() && (IsDigit(item[n]) || item[n] == '.')) ++n;
  if (n == 0) return false;
  int64_t multiplier = 0;
  if (!LookupSizeUnit(LowerUnit(TrimView(item.substr(n))), multiplier)) return false;
  return SizeFromDecimal(item.substr(0, n), multiplier, size);
}

// ---- Encodings --------------------------------------------------------------------------------

void PutUnit(std::string& out, uint32_t unit, int size, bool bigEndian) {
  for (int k = 0; k < size; ++k) {
    const int shift = 8 * (bigEndian ? size - 1 - k : k);
    out += static_cast<char>((unit >> shift) & 0xFF);
  }
}

// Appends a run of ordinary UTF-8 text in the encoding.
void AppendRun(std::string& out, std::string_view run, int32_t encoding) {
  switch (encoding) {
    case kEncodingAnsi:
      out += Utf8ToCp1252(run);
      return;
    case kEncodingUtf16Le:
    case kEncodingUtf16Be:
    case kEncodingUtf32Le:
    case kEncodingUtf32Be:
      break;
    default:
      out.append(run);
      return;
  }
  std::size_t i = 0;
  while (i < run.size()) {
    const uint32_t cp = NextUtf8CodePoint(run, i);
    switch (encoding) {
      case kEncodingUtf16Le:
      case kEncodingUtf16Be: {
        const bool be = encoding == kEncodingUtf16Be;
        if (cp >= 0x10000) {
          PutUnit(out, 0xD800 + ((cp - 0x10000) >> 10), 2, be);
          PutUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), 2, be);
        } else {
          PutUnit(out, cp, 2, be);
        }
        break;
      }
      default:
        PutUnit(out, cp, 4, encoding == kEncodingUtf32Be);
        break;
    }
  }
}

bool IsEscapeStart(std::string_view text, std::size_t i) {
  return i + 1 < text.size() && text[i] == '0' && text[i + 1] == 'x';
}

}  // namespace

// ---- Request ----------------------------------------------------------------------------------

TSplitRequest DefaultSplitRequest() {
  TSplitRequest request;
  request.sfu = DefaultCompanionOptions();
  return request;
}

void DefaultSplitRequest(TSplitRequest& request) { request = DefaultSplitRequest(); }

std::string EffectiveOverwritePolicy(const TSplitRequest& request) {
  if (!request.overwritePolicy.empty()) return request.overwritePolicy;
  return request.overwritePieces ? "overwrite" : "refuse";
}

// ---- Piece selection --------------------------------------------------------------------------

bool ParsePieceSelection(std::string_view text, TPieceSelection& selection) {
  selection.clear();
  std::string compact;
  compact.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\t') compact += c;
  }
  if (compact.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = compact.find(',', start);
    const std::string_view item = std::string_view(compact).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    TPieceRange range;
    if (!ParsePieceItem(item, range)) {
      selection.clear();
      return false;
    }
    selection.push_back(range);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

bool IsPieceSelected(const TPieceSelection& selection, uint32_t n) {
  if (selection.empty()) return true;
  return std::any_of(selection.begin(), selection.end(),
                     [n](const TPieceRange& r) { return r.first <= n && n <= r.last; });
}

uint32_t FirstSelectedPiece(const TPieceSelection& selection) {
  if (selection.empty()) return 1;
  uint32_t first = kPieceRangeOpenEnd;
  for (const TPieceRange& r : selection) first = std::min(first, r.first);
  return first;
}

// ---- Sizes ------------------------------------------------------------------------------------

std::span<const TSizeUnit> SizeUnits() { return kSizeUnits; }

bool LookupSizeUnit(std::string_view unit, int64_t& multiplier) {
  for (const TSizeUnit& u : kSizeUnits) {
    if (u.text == unit) {
      multiplier = u.multiplier;
      return true;
    }
  }
  return false;
}

bool ParseSizeList(std::string_view text, TPieceSizeArray& sizes) {
  sizes.clear();
  const std::string_view trimmed = TrimView(text);
  if (trimmed.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = trimmed.find_first_of(",;", start);
    const std::string_view item =
        trimmed.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
    int64_t size = 0;
    if (!ParseSizeItem(item, size)) {
      sizes.clear();
      return false;
    }
    sizes.push_back(size);
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return true;
}

// ---- Escaped texts ----------------------------------------------------------------------------

bool ValidateEscapedText(std::string_view text, int64_t& byteCount) {
  byteCount = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (IsEscapeStart(text, i)) {
      if (i + 4 > text.size() || HexValue(text[i + 2]) < 0 || HexValue(text[i + 3]) < 0) {
        return false;
      }
      i += 4;
    } else {
      ++i;
    }
    ++byteCount;
  }
  return true;
}

bool EncodeEscapedText(std::string_view text, int32_t encoding, std::string& bytes,
                       std::string* err) {
  bytes.clear();
  std::size_t runStart = 0, i = 0;
  while (i < text.size()) {
    if (!IsEscapeStart(text, i)) {
      ++i;
      continue;
    }
    if (i + 4 > text.size() || HexValue(text[i + 2]) < 0 || HexValue(text[i + 3]) < 0) {
      bytes.clear();
      if (err) *err = kNoHexNumber;
      return false;
    }
    AppendRun(bytes, text.substr(runStart, i - runStart), encoding);
    bytes += static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
    i += 4;
    runStart = i;
  }
  AppendRun(bytes, text.substr(runStart), encoding);
  return true;
}

void WriteEscapedText(std::string_view text, int32_t encoding, TStream& stream) {
  std::string bytes, err;
  if (!EncodeEscapedText(text, encoding, bytes, &err)) throw std::invalid_argument(err);
  stream.SetSize(0);
  stream.Seek(0, TSeekOrigin::Begin);
  stream.Write(bytes.data(), bytes.size());
}

int64_t EncodedTextSize(std::string_view text, int32_t encoding) {
  std::string bytes;
  if (!EncodeEscapedText(text, encoding, bytes, nullptr)) return -1;
  return static_cast<int64_t>(bytes.size());
}

// ---- Set id ----------------------------------------------------------------------------------

std::string NewSetId() {
  const TV4SetId bytes = NewSetIdBytes();  // version 4, variant bits set
  static const char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) id += '-';
    id += kHex[bytes[k] >> 4];
    id += kHex[bytes[k] & 15];
  }
  return id;
}

}  // namespace kelvra
