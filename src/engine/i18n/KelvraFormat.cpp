// The typed formatter. Message texts come from translators, so every placeholder is treated as
// a request that may not match its argument: the argument's own type decides how it is read,
// the placeholder's letter only how it is shown. Nothing here can read past the argument list,
// and widths and precisions are clamped so a hostile text cannot ask for huge output.

#include "KelvraFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

#include "KelvraAscii.h"
#include "KelvraFormatSpec.h"

namespace kelvra {

namespace {

// Padding (width, or minimum digits of an integer) is never longer than this.
constexpr std::size_t kMaxPadding = 1024;
// Floating-point digits: %e and %g count significant digits, %f %n %m decimals.
constexpr std::size_t kMaxFloatDigits = 18;
constexpr std::size_t kDefaultSignificant = 15;
constexpr std::size_t kDefaultDecimals = 2;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::size_t ParseCount(std::string_view text, std::size_t* pos) {
  std::size_t value = 0;
  while (*pos < text.size() && IsDigit(text[*pos])) {
    value = value * 10 + static_cast<std::size_t>(text[*pos] - '0');
    if (value > kFormatNumberCap) value = kFormatNumberCap;
    ++*pos;
  }
  return value;
}

bool IsConversionLetter(char lower) {
  switch (lower) {
    case 'd': case 'e': case 'f': case 'g': case 'm':
    case 'n': case 'p': case 's': case 'u': case 'x':
      return true;
    default:
      return false;
  }
}

std::string UnsignedDigits(uint64_t value, int base) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, base);
  std::string text(buffer, result.ptr);
  if (base == 16) {
    for (char& c : text) {
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

// Zero-extends digits to at least minDigits, keeping a leading "-" in front.
std::string WithMinimumDigits(std::string digits, bool negative, std::size_t minDigits) {
  minDigits = std::min(minDigits, kMaxPadding);
  if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

std::string SignedDecimal(int64_t value, std::size_t minDigits) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic keeps INT64_MIN defined.
  const uint64_t magnitude =
      negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return WithMinimumDigits(UnsignedDigits(magnitude, 10), negative, minDigits);
}

// Doubles that fit in int64 when truncated, so "%d" given 2.9 prints 2.
bool DoubleToInt64(double v, int64_t* out) {
  if (!std::isfinite(v)) return false;
  const double t = std::trunc(v);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return false;
  *out = static_cast<int64_t>(t);
  return true;
}

std::string NonFiniteText(double v) {
  if (std::isnan(v)) return "NAN";
  return v < 0 ? "-INF" : "INF";
}

std::string UpperExponent(std::string text) {
  for (char& c : text) {
    if (c == 'e') c = 'E';
  }
  return text;
}

// "1.5E+000": the exponent gets at least three digits.
std::string ScientificText(double v, std::size_t significant) {
  if (!std::isfinite(v)) return NonFiniteText(v);
  significant = std::clamp<std::size_t>(significant, 1, kMaxFloatDigits);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v,
                                    std::chars_format::scientific,
                                    static_cast<int>(significant - 1));
  std::string text(buffer, result.ptr);
  const std::size_t e = text.find('e');
  if (e == std::string::npos || e + 2 > text.size()) return UpperExponent(text);
  std::string mantissa = text.substr(0, e);
  const char sign = text[e + 1];
  std::string exponent = text.substr(e + 2);
  if (exponent.size() < 3) exponent.insert(0, 3 - exponent.size(), '0');
  return mantissa + "E" + sign + exponent;
}

std::string GeneralText(double v, std::size_t significant) {
  if (!std::isfinite(v)) return NonFiniteText(v);
  significant = std::clamp<std::size_t>(significant, 1, kMaxFloatDigits);
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v,
                                    std::chars_format::general, static_cast<int>(significant));
  return UpperExponent(std::string(buffer, result.ptr));
}

std::string FixedText(double v, std::size_t decimals) {
  if (!std::isfinite(v)) return NonFiniteText(v);
  decimals = std::min(decimals, kMaxFloatDigits);
  // The largest double has 309 integer digits.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v,
                                    std::chars_format::fixed, static_cast<int>(decimals));
  if (result.ec != std::errc()) return GeneralText(v, kDefaultSignificant);
  return std::string(buffer, result.ptr);
}

// Integers printed in fixed notation stay exact (a double would round 64-bit values).
std::string FixedInteger(std::string digitsWithSign, std::size_t decimals) {
  decimals = std::min(decimals, kMaxFloatDigits);
  if (decimals > 0) digitsWithSign += "." + std::string(decimals, '0');
  return digitsWithSign;
}

// Inserts "," between groups of three integer digits of a fixed-notation number.
std::string GroupThousands(const std::string& fixed) {
  std::size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  std::size_t end = start;
  while (end < fixed.size() && IsDigit(fixed[end])) ++end;
  if (end - start <= 3) return fixed;
  std::string out = fixed.substr(0, start);
  for (std::size_t i = start; i < end; ++i) {
    if (i > start && (end - i) % 3 == 0) out += ',';
    out += fixed[i];
  }
  out += fixed.substr(end);
  return out;
}

std::size_t CodePointCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The first maxPoints code points, never cutting a UTF-8 sequence in half.
std::string_view FirstCodePoints(std::string_view text, std::size_t maxPoints) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (points == maxPoints) return text.substr(0, i);
      ++points;
    }
  }
  return text;
}

// A "*" takes its value from the argument list; anything but a number counts as absent.
bool ArgAsCount(const TFormatArg* arg, int64_t* out) {
  if (arg == nullptr) return false;
  if (const auto* i = std::get_if<int64_t>(&arg->value)) {
    *out = *i;
    return true;
  }
  if (const auto* u = std::get_if<uint64_t>(&arg->value)) {
    *out = *u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(*u);
    return true;
  }
  if (const auto* d = std::get_if<double>(&arg->value)) return DoubleToInt64(*d, out);
  return false;
}

struct TBody {
  std::string text;
  bool numeric = false;  // zero fill goes after a leading "-"
};

// The text of one argument under one conversion letter, before width padding.
TBody FormatValue(const TFormatArg& arg, const TFormatSpec& spec) {
  const char c = spec.conversion;
  const std::size_t precision = spec.hasPrecision ? spec.precision : 0;
  if (const auto* s = std::get_if<std::string_view>(&arg.value)) {
    // A text stays itself whatever the letter; only "%s" reads the precision as a cut.
    if (c == 's' && spec.hasPrecision) return {std::string(FirstCodePoints(*s, precision))};
    return {std::string(*s)};
  }

  // Numbers. Bring the three kinds into a common shape first.
  const auto* pi = std::get_if<int64_t>(&arg.value);
  const auto* pu = std::get_if<uint64_t>(&arg.value);
  const auto* pd = std::get_if<double>(&arg.value);
  int64_t truncated = 0;
  const bool isInteger = pi != nullptr || pu != nullptr;
  const bool doubleFitsInt = pd != nullptr && DoubleToInt64(*pd, &truncated);
  const double asDouble =
      pd ? *pd : (pi ? static_cast<double>(*pi) : static_cast<double>(*pu));

  auto decimal = [&](std::size_t minDigits) -> std::string {
    if (pu) return WithMinimumDigits(UnsignedDigits(*pu, 10), false, minDigits);
    return SignedDecimal(pi ? *pi : truncated, minDigits);
  };
  auto bits = [&]() -> uint64_t {
    if (pu) return *pu;
    return static_cast<uint64_t>(pi ? *pi : truncated);
  };

  switch (c) {
    case 's':
      if (pd) {
        std::string text = GeneralText(*pd, kDefaultSignificant);
        if (spec.hasPrecision) text = std::string(FirstCodePoints(text, precision));
        return {text};
      } else {
        std::string text = decimal(0);
        if (spec.hasPrecision) text = std::string(FirstCodePoints(text, precision));
        return {text};
      }
    case 'd':
      if (pd && !doubleFitsInt) return {GeneralText(*pd, kDefaultSignificant), true};
      return {decimal(precision), true};
    case 'u':
      if (pd && !doubleFitsInt) return {GeneralText(*pd, kDefaultSignificant), true};
      if (pd && truncated < 0) return {SignedDecimal(truncated, precision), true};
      return {WithMinimumDigits(UnsignedDigits(bits(), 10), false, precision), true};
    case 'x':
      if (pd && !doubleFitsInt) return {GeneralText(*pd, kDefaultSignificant), true};
      return {WithMinimumDigits(UnsignedDigits(bits(), 16), false, precision), true};
    case 'p':
      if (pd && !doubleFitsInt) return {GeneralText(*pd, kDefaultSignificant), true};
      return {WithMinimumDigits(UnsignedDigits(bits(), 16), false, 16), true};
    case 'e':
      return {ScientificText(asDouble, spec.hasPrecision ? precision : kDefaultSignificant),
              true};
    case 'g':
      return {GeneralText(asDouble, spec.hasPrecision ? precision : kDefaultSignificant), true};
    case 'f':
    case 'n':
    case 'm': {
      const std::size_t decimals = spec.hasPrecision ? precision : kDefaultDecimals;
      std::string text = isInteger ? FixedInteger(decimal(0), decimals)
                                   : FixedText(asDouble, decimals);
      if (c != 'f') text = GroupThousands(text);
      return {text, true};
    }
    default:
      return {};
  }
}

void AppendPadded(std::string* out, const TBody& body, const TFormatSpec& spec,
                  std::size_t width, bool leftAlign) {
  width = std::min(width, kMaxPadding);
  const std::size_t length = CodePointCount(body.text);
  if (length >= width) {
    *out += body.text;
    return;
  }
  const std::size_t fill = width - length;
  if (leftAlign) {
    *out += body.text;
    out->append(fill, ' ');
  } else if (spec.zeroFill && body.numeric &&
             body.text.find_first_of("NI") == std::string::npos) {  // not NAN or INF
    const std::size_t signLength = body.text[0] == '-' ? 1 : 0;
    out->append(body.text, 0, signLength);
    out->append(fill, '0');
    out->append(body.text, signLength, std::string::npos);
  } else {
    out->append(fill, ' ');
    *out += body.text;
  }
}

}  // namespace

bool ParseFormatSpec(std::string_view text, std::size_t pos, TFormatSpec* spec) {
  *spec = TFormatSpec();
  if (pos >= text.size() || text[pos] != '%') return false;
  std::size_t i = pos + 1;
  // An index is digits followed by ":"; digits without ":" are a width.
  std::size_t j = i;
  while (j < text.size() && IsDigit(text[j])) ++j;
  if (j > i && j < text.size() && text[j] == ':') {
    spec->hasIndex = true;
    spec->index = ParseCount(text, &i);
    ++i;
  }
  if (i < text.size() && text[i] == '-') {
    spec->leftAlign = true;
    ++i;
  }
  if (i < text.size() && text[i] == '*') {
    spec->widthFromArg = true;
    ++i;
  } else if (i < text.size() && IsDigit(text[i])) {
    spec->hasWidth = true;
    spec->zeroFill = text[i] == '0';
    spec->width = ParseCount(text, &i);
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (i < text.size() && text[i] == '*') {
      spec->precisionFromArg = true;
      ++i;
    } else if (i < text.size() && IsDigit(text[i])) {
      spec->hasPrecision = true;
      spec->precision = ParseCount(text, &i);
    } else {
      return false;
    }
  }
  if (i >= text.size()) return false;
  const char letter = AsciiLowerChar(text[i]);
  if (!IsConversionLetter(letter)) return false;
  spec->conversion = letter;
  spec->length = i + 1 - pos;
  return true;
}

std::string FormatText(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  const std::size_t argCount = args.size();
  auto argAt = [&](std::size_t index) -> const TFormatArg* {
    return index < argCount ? args.begin() + index : nullptr;
  };
  std::size_t next = 0;  // the argument a plain placeholder takes
  std::size_t pos = 0;
  while (pos < fmt.size()) {
    const std::size_t percent = fmt.find('%', pos);
    if (percent == std::string_view::npos) {
      out.append(fmt.substr(pos));
      break;
    }
    out.append(fmt.substr(pos, percent - pos));
    if (percent + 1 < fmt.size() && fmt[percent + 1] == '%') {
      out += '%';
      pos = percent + 2;
      continue;
    }
    TFormatSpec spec;
    if (!ParseFormatSpec(fmt, percent, &spec)) {
      // Not a placeholder: the "%" is an ordinary character ("100% done").
      out += '%';
      pos = percent + 1;
      continue;
    }
    pos = percent + spec.length;

    if (spec.hasIndex) next = spec.index;
    bool leftAlign = spec.leftAlign;
    std::size_t width = spec.width;
    if (spec.widthFromArg) {
      int64_t value = 0;
      if (ArgAsCount(argAt(next), &value)) {
        // A negative "*" width aligns left, as a "-" would.
        if (value < 0) leftAlign = true;
        const uint64_t magnitude =
            value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        width = static_cast<std::size_t>(std::min<uint64_t>(magnitude, kFormatNumberCap));
      }
      if (next < argCount) ++next;
    }
    if (spec.precisionFromArg) {
      int64_t value = 0;
      if (ArgAsCount(argAt(next), &value) && value >= 0) {
        spec.hasPrecision = true;
        spec.precision =
            static_cast<std::size_t>(std::min<int64_t>(value, kFormatNumberCap));
      }
      if (next < argCount) ++next;
    }
    const TFormatArg* arg = argAt(next);
    if (next < kFormatNumberCap) ++next;
    if (arg == nullptr) continue;  // nothing to show, not even the padding
    AppendPadded(&out, FormatValue(*arg, spec), spec, width, leftAlign);
  }
  return out;
}

}  // namespace kelvra
