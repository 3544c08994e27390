// Piece file names. A set's pieces are named by a mask whose placeholders stand for the piece
// number and for parts of the original file's name; the splitter names the pieces it writes with
// ExpandPieceName and the joiner finds them again with the same routine, so the two sides can
// never disagree on a name.
//
// Names are bytes (Linux): only the placeholders are compared without regard to ASCII case.
// Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelvra {

// The mask placeholders, as users type them (matched without regard to ASCII case).
inline constexpr std::string_view kMaskNumber = "{num}";          // piece number, no padding
inline constexpr std::string_view kMaskOriginalName = "{orf}";    // original file name
inline constexpr std::string_view kMaskOriginalStem = "{ofw}";    // ... without its extension
inline constexpr std::string_view kMaskOriginalExt = "{ore}";     // its extension with the dot
inline constexpr std::string_view kMaskPaddedNumber = "{oru}";    // number, at least 3 digits

// A placeholder and the text it stands for in one piece name.
struct TMaskValue {
  std::string_view placeholder;  // one of the kMask* constants
  std::string value;
};
// The mask read once from left to right, each of the placeholders (any case) replaced by its
// value; a value is appended and never read again. The one replacement rule of both sides:
// ExpandPieceName gives it the values of a piece, the join side those of the older versions.
std::string ReplaceMaskPlaceholders(std::string_view mask, std::span<const TMaskValue> values);

// The name of piece n. The mask is read once from left to right: each placeholder is replaced by
// its value and the value is never read again, so an original name that itself holds "{num}" or
// "{oru}" (a file named "a{oru}.txt") stays as it is in every piece name.
std::string ExpandPieceName(std::string_view mask, std::string_view sourceName, uint64_t n);

// The file-name part of a path: what follows the last "/" (the whole text without one).
std::string SourceNameOf(std::string_view path);
// "{ofw}": the name without its last extension; a name whose only dot is its first character
// (".profile") keeps it whole.
std::string NameWithoutExtension(std::string_view name);
// "{ore}": the last extension with its dot ("" when there is none, and for ".profile").
std::string NameExtension(std::string_view name);
// True when the mask holds "{num}" or "{oru}" (any case): only then do pieces get distinct names.
bool MaskHasNumber(std::string_view mask);

}  // namespace kelvra
