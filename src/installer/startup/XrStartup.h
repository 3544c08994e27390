// Start-up of the installer runtime and the exports that set, expand and transform variables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "XrContext.h"

namespace kelvra::xr {

// Remembers the host's module handle, sets the current language to 0, normalises XRSFXPATH (one
// trailing "/" removed), reads and deletes the installer's language file and file property table
// from that folder, then sets the built-in variables.
void InitSfx(TXrContext& context, std::int64_t moduleHandle);

// The built-in variables (folders, temporary folder, parameters, date, system and rights).
void SetBuiltInVariables(TXrContext& context);

// Parameter n (from 0) of the process; a negative n gives the one after the previous call's.
std::u16string ParamStr(TXrContext& context, std::int64_t n);

// The process's command line after the program name, parameters holding blanks in quotes.
std::u16string ParametersText(const TXrContext& context);

}  // namespace kelvra::xr
