// Removing one key from an INI file, as the uninstaller does for the keys the installer wrote.
#pragma once

#include <string>

namespace kelvra::xr {

// Removes the lines "key=..." of [section] (names compared without regard to ASCII case) and
// writes the file back whole; other lines keep their bytes. A file that is not a regular file (a
// symbolic link included) is left alone. True when a line was removed.
bool RemoveIniKey(const std::string& file, const std::string& section, const std::string& key);

}  // namespace kelvra::xr
