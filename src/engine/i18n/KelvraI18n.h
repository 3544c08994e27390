// Message translation. Every user-visible text passes through Translate (TranslatePlural where a
// count is shown), with the English text as key, and then through FormatText. Safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraFormat.h"

namespace kelvra {

std::string Translate(const std::string& msgid);
std::string TranslatePlural(const std::string& singular, const std::string& plural, int64_t n);

}  // namespace kelvra
