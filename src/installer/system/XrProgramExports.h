// Starting a program for the installer (ExecuteProgram).
#pragma once

#include <cstdint>
#include <string_view>

#include "XrContext.h"

namespace kelvra::xr {

// The exit code of a program that still runs when it is not waited for.
constexpr std::int64_t kStillActive = 259;

// Starts program with parameters (both expanded) in folder (expanded; when empty, the program's
// folder). The command line program + " " + parameters is split by the Windows rules into the
// argument vector; no shell runs it. With wait 1 the call waits for the program to end. The
// result variable, when named, receives the exit code, 259 while the program runs, or minus the
// system error number ("-1" when there is none) when it could not be started. The hide flag has
// no meaning here: a program shows its windows as it likes.
void ExecuteProgram(TXrContext& context, std::u16string_view program, std::u16string_view parameters,
                    std::u16string_view folder, std::int64_t wait, std::u16string_view resultVariable);

}  // namespace kelvra::xr
