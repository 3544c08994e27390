// The separator-expression check of the preparation, kept apart: the text-cut header it wraps
// declares names that clash with the split request's.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::run_detail {

// Compiles the expression as the split engine will and gives its number of capture groups; false
// with the compiler's message.
bool CountSeparatorGroups(const std::string& expr, int32_t* groupCount, std::string* err);

}  // namespace kelvra::run_detail
