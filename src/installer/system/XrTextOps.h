// The exports that transform expanded texts: trimming and cutting, searching and replacing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "XrContext.h"

namespace kelvra::xr {

// The expression is expanded, the argument not. Operation 0 trims blanks, 1 trims the argument's
// first character, 2 gives the length, 3 the first n units, 4 the last n units (n the argument's
// decimal value); any other operation gives the expansion unchanged.
std::u16string PerformOpVar(const TXrContext& context, std::u16string_view expression,
                            std::int64_t operation, std::u16string_view argument);

// The 1-based position of the first occurrence of search in text at or after start (below 1
// counts as 1), with case when caseFlag is 1; "0" when none or when either text is empty. Both
// texts are expanded.
std::u16string FindString(const TXrContext& context, std::u16string_view text,
                          std::u16string_view search, std::int64_t start, std::int64_t caseFlag);

// Every occurrence of search replaced by replacement, found without regard to case; all three
// are expanded. An empty search replaces nothing.
std::u16string StringReplace(const TXrContext& context, std::u16string_view text,
                             std::u16string_view search, std::u16string_view replacement);

}  // namespace kelvra::xr
