/*
 * Maps Windows folder codes to Linux paths. SpecialFolder returns a fixed system path or asks one
 * of two helpers: BaseFolder, which reads an XDG environment variable, or UserFolder, which reads
 * user-dirs.dirs in the configuration folder that BaseFolder finds. Both helpers fall back to a
 * folder under Home().
 */
#include "XrSpecialFolders.h"

#include <cstdlib>
#include <fstream>

#include "XrFileSystem.h"
#include "XrText.h"

namespace kelvra::xr {

namespace {

std::string Home() {
  // A relative HOME is treated like a missing one, which the callers see as an empty string.
  const char* home = std::getenv("HOME");
  return home && *home == '/' ? RemoveTrailingSeparator(home) : std::string();
}

// An XDG base folder: the variable when it holds an absolute path, else HOME + fallback.
std::string BaseFolder(const char* variable, const char* fallbackUnderHome) {
  const char* value = std::getenv(variable);
  if (value && *value == '/') return RemoveTrailingSeparator(value);
  const std::string home = Home();
  return home.empty() ? std::string() : home + "/" + fallbackUnderHome;
}

// A folder of user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop"), else HOME + fallback.
std::string UserFolder(const std::string& name, const char* fallbackUnderHome) {
  const std::string home = Home();
  std::ifstream dirs(BaseFolder("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
  std::string line;
  // When the file cannot be opened, the loop ends at once and the fallback is used.
  while (std::getline(dirs, line)) {
    line = TrimBlanks(line);
    const std::string prefix = name + "=\"";
    // The size test keeps a line that stops right after the opening quote from using that quote as
    // the closing one too, which would make the length below wrap around.
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // With HOME=/home/a, the entry $HOME/Desktop becomes /home/a/Desktop; 5 is the length of
    // $HOME.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // A value that is still not absolute is passed over, and a later line for the same name may
    // supply one.
    if (!value.empty() && value[0] == '/') return RemoveTrailingSeparator(value);
  }
  return home.empty() ? std::string() : home + "/" + fallbackUnderHome;
}

}  // namespace

std::string SpecialFolder(int csidl) {
  switch (csidl) {
    case 0: return UserFolder("XDG_DESKTOP_DIR", "Desktop");
    case 2:   // programs menu
    case 11:  // start menu
      return BaseFolder("XDG_DATA_HOME", ".local/share") + "/applications";
    case 5: return UserFolder("XDG_DOCUMENTS_DIR", "Documents");
    case 7: return BaseFolder("XDG_CONFIG_HOME", ".config") + "/autostart";
    case 20: return BaseFolder("XDG_DATA_HOME", ".local/share") + "/fonts";
    case 21: return UserFolder("XDG_TEMPLATES_DIR", "Templates");
    case 22:  // common start menu
    case 23:  // common programs menu
      return "/usr/local/share/applications";
    case 24: return "/etc/xdg/autostart";
    case 26: return BaseFolder("XDG_CONFIG_HOME", ".config");
    case 28: return BaseFolder("XDG_DATA_HOME", ".local/share");
    case 35: return "/var/lib";
    case 36: return "/";         // the system's own folder
    case 37: return "/usr/lib";  // shared libraries of the system
    case 38: return "/opt";
    case 39: return UserFolder("XDG_PICTURES_DIR", "Pictures");
    case 13: return UserFolder("XDG_MUSIC_DIR", "Music");
    case 14: return UserFolder("XDG_VIDEOS_DIR", "Videos");
    default: return std::string();
  }
}

}  // namespace kelvra::xr
