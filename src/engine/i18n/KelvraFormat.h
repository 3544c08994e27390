// The typed formatter of the program's printf-style message texts. A translated text may
// reorder, drop or mismatch the placeholders of its English original, so the arguments travel
// with their types and the formatter never reads an argument as another type: it prints
// something sensible for every text and never crashes.
//
// Understood: "%s", "%d", "%u", "%x"/"%X", "%e", "%f", "%g", "%n" (number with thousands
// separators), "%m" (money), "%p", with an optional index "%1:s", flag "-", width and
// ".precision" (digits or "*" taken from the arguments), and "%%". Indexes are 0-based; an
// indexed placeholder moves the position of the following plain ones.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace kelvra {

class TFormatArg {
 public:
  TFormatArg(int v) : value(static_cast<int64_t>(v)) {}
  TFormatArg(long v) : value(static_cast<int64_t>(v)) {}
  TFormatArg(long long v) : value(static_cast<int64_t>(v)) {}
  TFormatArg(unsigned v) : value(static_cast<uint64_t>(v)) {}
  TFormatArg(unsigned long v) : value(static_cast<uint64_t>(v)) {}
  TFormatArg(unsigned long long v) : value(static_cast<uint64_t>(v)) {}
  TFormatArg(double v) : value(v) {}
  TFormatArg(const char* v) : value(std::string_view(v ? v : "")) {}
  TFormatArg(std::string_view v) : value(v) {}
  TFormatArg(const std::string& v) : value(std::string_view(v)) {}

  // The argument must outlive the call (arguments are built in the call's own expression).
  std::variant<int64_t, uint64_t, double, std::string_view> value;
};

// Formats fmt with the given arguments. A placeholder without an argument prints nothing; an
// argument of another kind is converted (a number for "%s" prints as its decimal text, a text for
// "%d" prints as itself).
std::string FormatText(std::string_view fmt, std::initializer_list<TFormatArg> args);

}  // namespace kelvra
