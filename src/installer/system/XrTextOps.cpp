/*
 * These text operations keep no state: they expand their texts through the context's variables and
 * then work on the result. Lengths, cuts and positions therefore count UTF-16 units of the
 * expansion, not of what the caller passed.
 */
#include "XrTextOps.h"

#include <algorithm>

namespace kelvra::xr {

std::u16string PerformOpVar(const TXrContext& context, std::u16string_view expression,
                            std::int64_t operation, std::u16string_view argument) {
  const std::u16string text = context.variables.Expand(expression);
  switch (operation) {
    case 0: return TrimBlanks(text);
    case 1: {
      // Without a first character there is nothing to trim, and argument[0] must not be read.
      if (argument.empty()) return text;
      const char16_t c = argument[0];
      // A text made up only of c ends with begin == end and gives the empty text.
      std::size_t begin = 0;
      std::size_t end = text.size();
      while (begin < end && text[begin] == c) ++begin;
      while (end > begin && text[end - 1] == c) --end;
      return text.substr(begin, end - begin);
    }
    case 2: return DecimalText(static_cast<std::int64_t>(text.size()));
    case 3:
    case 4: {
      const std::int64_t n = DecimalValue(argument);
      // Clamping keeps text.size() - count from wrapping: "abc" with 5 gives count 3, the whole
      // text, and -2 gives count 0.
      const std::size_t count = n <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(n), text.size());
      return operation == 3 ? text.substr(0, count) : text.substr(text.size() - count);
    }
    default: return text;
  }
}

std::u16string FindString(const TXrContext& context, std::u16string_view text,
                          std::u16string_view search, std::int64_t start, std::int64_t caseFlag) {
  const std::u16string haystack = context.variables.Expand(text);
  const std::u16string needle = context.variables.Expand(search);
  if (haystack.empty() || needle.empty()) return u"0";
  // From 1-based to an index: start 3 searches from index 2, and a hit there is returned as "3".
  const std::size_t from = start < 1 ? 0 : static_cast<std::size_t>(start - 1);
  if (from >= haystack.size()) return u"0";
  const std::size_t at = caseFlag == 1 ? haystack.find(needle, from) : FindNoCase(haystack, needle, from);
  return at == std::u16string::npos ? u"0" : DecimalText(static_cast<std::int64_t>(at + 1));
}

std::u16string StringReplace(const TXrContext& context, std::u16string_view text,
                             std::u16string_view search, std::u16string_view replacement) {
  return ReplaceAllNoCase(context.variables.Expand(text), context.variables.Expand(search),
                          context.variables.Expand(replacement));
}

}  // namespace kelvra::xr
