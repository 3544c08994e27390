// Helpers shared by the i18n module's sources; not for other modules.
#pragma once

#include <string>
#include <string_view>

namespace kelvra {

// Removes bytes up to and including space from both ends.
std::string TrimText(std::string_view text);

}  // namespace kelvra
