// The one line every program prints before its help and for "--version": the program's name,
// the product version, the maker's rights notice and web address. Kept apart from the engines so
// that the console joiner can print it without linking the split engine.
//
// Stateless; any thread may call.
#pragma once

#include <string>
#include <string_view>

namespace kelvra {

// The product version shown by every program and written into logs.
inline constexpr std::string_view kProductVersion = "4.0";

// "<name> 4.0 - (C) <years> <maker> - <address>".
std::string ProgramBanner(std::string_view name);

}  // namespace kelvra
