// Piece names from a mask, in one left-to-right pass.

#include "KelvraCoreNames.h"

#include "KelvraAscii.h"

namespace kelvra {

namespace {


// Whether text at pos starts with the placeholder (lower case), ignoring ASCII case.
bool PlaceholderAt(std::string_view text, std::size_t pos, std::string_view placeholder) {
  if (text.size() - pos < placeholder.size()) return false;
  for (std::size_t i = 0; i < placeholder.size(); ++i) {
    if (AsciiLowerChar(text[pos + i]) != placeholder[i]) return false;
  }
  return true;
}

// Position of the dot that starts the extension, npos when the name has none. A dot in first
// place does not start one: ".profile" is a name, not an extension.
std::size_t ExtensionDot(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

std::string PaddedNumber(uint64_t n) {
  std::string digits = std::to_string(n);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

}  // namespace

std::string SourceNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string NameWithoutExtension(std::string_view name) {
  const std::size_t dot = ExtensionDot(name);
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string NameExtension(std::string_view name) {
  const std::size_t dot = ExtensionDot(name);
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

bool MaskHasNumber(std::string_view mask) {
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (PlaceholderAt(mask, i, kMaskNumber) || PlaceholderAt(mask, i, kMaskPaddedNumber)) {
      return true;
    }
  }
  return false;
}

std::string ReplaceMaskPlaceholders(std::string_view mask, std::span<const TMaskValue> values) {
  std::string name;
  name.reserve(mask.size() + 64);
  std::size_t i = 0;
  while (i < mask.size()) {
    bool replaced = false;
    if (mask[i] == '{') {
      for (const TMaskValue& v : values) {
        if (PlaceholderAt(mask, i, v.placeholder)) {
          name += v.value;
          i += v.placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) name += mask[i++];
  }
  return name;
}

std::string ExpandPieceName(std::string_view mask, std::string_view sourceName, uint64_t n) {
  // Values are computed once; they are appended to the result and never scanned, which is what
  // keeps braces in the original name from being taken for placeholders.
  const TMaskValue values[] = {
      {kMaskNumber, std::to_string(n)},
      {kMaskOriginalName, std::string(sourceName)},
      {kMaskOriginalStem, NameWithoutExtension(sourceName)},
      {kMaskOriginalExt, NameExtension(sourceName)},
      {kMaskPaddedNumber, PaddedNumber(n)},
  };
  return ReplaceMaskPlaceholders(mask, values);
}

}  // namespace kelvra
