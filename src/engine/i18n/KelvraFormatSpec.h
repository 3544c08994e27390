// The placeholder grammar shared by the formatter and by the catalogue's signature check, so
// that what the check compares is exactly what the formatter will consume:
//   "%" [index ":"] ["-"] [width] ["." precision] letter
// where index is digits, width and precision are digits or "*", and the letter (either case)
// is one of d e f g m n p s u x. Internal to the i18n module.
#pragma once

#include <cstddef>
#include <string_view>

namespace kelvra {

// Texts may come from a catalogue; numbers in them are clamped while parsed so that
// "%99999999999999999999d" neither overflows nor asks for gigabytes of padding.
inline constexpr std::size_t kFormatNumberCap = 1000000;

struct TFormatSpec {
  bool hasIndex = false;
  std::size_t index = 0;
  bool leftAlign = false;
  bool zeroFill = false;        // width written with a leading "0" ("%08X")
  bool widthFromArg = false;    // "*"
  bool hasWidth = false;
  std::size_t width = 0;
  bool precisionFromArg = false;
  bool hasPrecision = false;
  std::size_t precision = 0;
  char conversion = 0;          // lower case
  std::size_t length = 0;       // bytes from "%" to the letter, both included
};

// Parses the placeholder that starts at text[pos] (which must be "%"). False when no valid
// placeholder starts there ("%%" is not a placeholder either).
bool ParseFormatSpec(std::string_view text, std::size_t pos, TFormatSpec* spec);

}  // namespace kelvra
