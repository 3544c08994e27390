/*
 * Picks the temporary folder from the environment, builds list file names and tells which paths
 * fit on one line of such a file.
 */
#include "KelvraLaunchList.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace kelvra {

namespace {

bool IsAbsoluteSetting(const char* value) { return value != nullptr && value[0] == '/'; }

}  // namespace

std::string GetTempFolder() {
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    if (IsAbsoluteSetting(value)) {
      std::string folder(value);
      // "/run/user/1000" becomes "/run/user/1000/"; a value that already ends in "/" stays as it
      // is.
      if (folder.back() != '/') folder += '/';
      return folder;
    }
  }
  return "/tmp/";
}

bool TempFolderIsPrivate() { return IsAbsoluteSetting(std::getenv("XDG_RUNTIME_DIR")); }

std::string ShellListFileName(uint32_t pid, uint64_t tickMs) {
  // 8 digits, "-", 16 digits and the terminating zero take 26 bytes.
  char middle[40];
  std::snprintf(middle, sizeof middle, "%08" PRIX32 "-%016" PRIX64, pid, tickMs);
  return std::string(kShellListPrefix) + middle + std::string(kShellListSuffix);
}

bool FitsShellListLine(std::string_view path) {
  return path.find_first_of("\r\n") == std::string_view::npos;
}

}  // namespace kelvra
