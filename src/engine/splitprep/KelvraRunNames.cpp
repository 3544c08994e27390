// The split preparation's paths, identities and name searches.

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "KelvraCoreNames.h"
#include "KelvraFileAPI.h"
#include "KelvraRunInternal.h"

namespace kelvra::run_detail {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool FolderContains(const std::string& folder, const std::string& path) {
  struct stat target {};
  if (::stat(folder.c_str(), &target) != 0) return false;  // a missing folder holds nothing
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(FolderOf(path).c_str(), nullptr),
                                                   &std::free);
  if (!real) {
    // The source's folder cannot be resolved: compare the spellings.
    const std::string outer = AbsolutePath(folder);
    const std::string inner = AbsolutePath(path);
    if (outer == "/") return true;
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
  }
  for (std::string current = real.get();; current = FolderOf(current)) {
    struct stat st {};
    if (::stat(current.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino) {
      return true;
    }
    if (current == "/" || current == ".") return false;
  }
}

std::vector<std::string> ListFolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  return names;
}

int64_t FirstPieceAmong(const std::vector<std::string>& names, const std::string& mask,
                        const std::string& sourceName, int64_t maxNumber,
                        const TPieceSelection* selection) {
  constexpr int64_t kLargestPiece = 4294967295LL;
  constexpr std::size_t kMostDigits = 10;
  if (maxNumber > kLargestPiece) maxNumber = kLargestPiece;
  if (maxNumber < 1 || !MaskHasNumber(mask)) return 0;
  // Every piece name is the same text up to the first number; two three-digit numbers (no
  // padding) show where that is.
  const std::string a = ExpandPieceName(mask, sourceName, 111);
  const std::string b = ExpandPieceName(mask, sourceName, 222);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  int64_t best = 0;
  for (const std::string& name : names) {
    if (name.size() <= prefix || name.compare(0, prefix, a, 0, prefix) != 0) continue;
    int64_t n = 0;
    for (std::size_t length = 1; length <= kMostDigits && prefix + length <= name.size(); ++length) {
      const char digit = name[prefix + length - 1];
      if (digit < '0' || digit > '9') break;
      n = n * 10 + (digit - '0');
      if (n > maxNumber || (best != 0 && n >= best)) break;  // n only grows with the length
      if (n < 1) continue;                                    // leading zeros of a padded number
      if (selection != nullptr && !IsPieceSelected(*selection, static_cast<uint32_t>(n))) continue;
      if (ExpandPieceName(mask, sourceName, static_cast<uint64_t>(n)) == name) {
        best = n;
        break;
      }
    }
  }
  return best;
}

}  // namespace kelvra::run_detail
