// The folders that the Windows folder codes (CSIDL) name, found on Linux through the XDG base and
// user directories. A code without a Linux counterpart gives "".
#pragma once

#include <string>

namespace kelvra::xr {

// The folder of a CSIDL code, without a trailing "/"; "" when there is none.
std::string SpecialFolder(int csidl);

}  // namespace kelvra::xr
