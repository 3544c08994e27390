// Texts of the older formats: the versions before 4 stored them in the Windows ANSI code page,
// later ones as UTF-8 in the same fields, and nothing marks which.
#include <string>
#include <string_view>

#include "KelvraAscii.h"
#include "KelvraCodePage.h"
#include "KelvraLegacy.h"

namespace kelvra {

std::string DecodeLegacyString(std::string_view bytes) {
  return IsValidUtf8(bytes) ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

bool SameShortString(const TShortString& a, const TShortString& b) {
  return a.length == b.length && a.bytes == b.bytes;
}

bool SameLegacyText(const TShortString& a, const TShortString& b) {
  return SameShortString(a, b) ||
         EqualsNoCase(DecodeLegacyString(a.bytes), DecodeLegacyString(b.bytes));
}

}  // namespace kelvra
