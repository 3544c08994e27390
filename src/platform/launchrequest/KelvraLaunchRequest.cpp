#include "KelvraLaunchRequest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "KelvraAscii.h"
#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

// A list file is a few thousand paths; a bigger one is not ours.
constexpr int64_t kMaxListFileBytes = int64_t{64} << 20;

std::string FolderOf(const std::string& absolute) {
  const std::size_t slash = absolute.rfind('/');
  return slash == std::string::npos ? std::string() : absolute.substr(0, slash + 1);
}

std::string NameOf(const std::string& absolute) { return absolute.substr(absolute.rfind('/') + 1); }

bool HasListPrefix(std::string_view name, std::size_t minimumTail) {
  return name.size() >= kShellListPrefix.size() + minimumTail &&
         EqualsNoCase(name.substr(0, kShellListPrefix.size()), kShellListPrefix);
}

// The folder (without its trailing "/") of a list file that the integration wrote into a folder
// of its own in a shared temporary folder; "" when the list file does not lie in such a folder.
// Such a folder lies directly in the temporary folder, carries the list prefix, is a real folder
// of the user and nobody else may enter it.
std::string PrivateListFolderOf(const std::string& absolute) {
  std::string folder = FolderOf(absolute);
  if (folder.size() < 2) return {};
  folder.pop_back();
  if (FolderOf(folder) != GetTempFolder() || !HasListPrefix(NameOf(folder), 1)) return {};
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    return {};
  }
  return folder;
}

}  // namespace

const char* LaunchActionName(TLaunchAction action) {
  switch (action) {
    case TLaunchAction::laSplit: return "split";
    case TLaunchAction::laUnite: return "unite";
    case TLaunchAction::laProject: return "project";
    case TLaunchAction::laNone: break;
  }
  return "none";
}

bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void ReadListFile(const std::string& path, std::vector<std::string>& lines) {
  std::string text;
  if (ReadSmallFile(AbsolutePath(path), kMaxListFileBytes, &text) != 0) return;
  std::size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool IsShellListFile(const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  if (FolderOf(absolute) != GetTempFolder() && PrivateListFolderOf(absolute).empty()) return false;
  const std::string name = NameOf(absolute);
  if (!HasListPrefix(name, kShellListSuffix.size() + 1) || !EndsWithNoCase(name, kShellListSuffix)) {
    return false;
  }
  struct stat st {};
  return ::lstat(absolute.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

TLaunchRequest ParseLaunchRequest(const std::vector<std::string>& args) {
  TLaunchRequest request;
  std::string unite, open, fileList;
  std::vector<std::string> plain;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string* option = arg == kLaunchOptionUnite      ? &unite
                          : arg == kLaunchOptionOpen     ? &open
                          : arg == kLaunchOptionFileList ? &fileList
                                                         : nullptr;
    if (option != nullptr) {
      if (i + 1 < args.size()) *option = args[++i];
      continue;
    }
    if (!arg.empty() && arg.front() != '-') plain.push_back(arg);
  }
  const auto single = [&request](TLaunchAction action, const std::string& path) {
    const std::string full = AbsolutePath(path);
    if (IsExistingFile(full)) {
      request.action = action;
      request.paths.push_back(full);
    }
    return request;
  };
  if (!unite.empty()) return single(TLaunchAction::laUnite, unite);
  if (open.empty() && fileList.empty() && plain.size() == 1 &&
      EndsWithNoCase(plain.front(), ".kvc")) {
    open = plain.front();
  }
  if (!open.empty()) return single(TLaunchAction::laProject, open);
  if (!fileList.empty()) {
    const std::string full = AbsolutePath(fileList);
    // Decided before reading, so that a file swapped in meanwhile is judged as it was found.
    const bool ours = IsShellListFile(full);
    const std::string privateFolder = ours ? PrivateListFolderOf(full) : std::string();
    ReadListFile(full, plain);
    if (ours) ::unlink(full.c_str());
    // Left in place when something else lies in it.
    if (!privateFolder.empty()) ::rmdir(privateFolder.c_str());
  }
  for (const std::string& entry : plain) {
    const std::string full = AbsolutePath(entry);
    if (IsExistingFile(full)) request.paths.push_back(full);
  }
  if (!request.paths.empty()) request.action = TLaunchAction::laSplit;
  return request;
}

}  // namespace kelvra
