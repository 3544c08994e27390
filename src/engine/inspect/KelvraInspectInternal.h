// Small path and text helpers shared by the inspection sources; not part of the module's
// interface.
#pragma once

#include <string>
#include <string_view>

#include "KelvraAscii.h"

namespace kelvra::inspect_detail {

// folder + "/" + name; folder "" stands for the root.
inline std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

// What follows the last "/".
inline std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What precedes the last "/" ("" for a file in the root).
inline std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

}  // namespace kelvra::inspect_detail
