// Emptying a destination folder, the one thing the split engine does that removes files it did
// not write. Everything that decides "is this a folder we may empty" compares identities
// (device and inode), because two spellings of a path can name one folder and a link can make a
// harmless-looking path lead into the user's home.

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraCore.h"

namespace kelvra {

namespace {

struct TIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const TIdentity&) const = default;
};

bool IdentityOf(const std::string& path, TIdentity* id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *id = TIdentity{st.st_dev, st.st_ino};
  return true;
}

std::string ParentPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

// Whether the folder is the path or one of the folders above it. A path that does not exist
// (a configuration folder not yet created) is judged by its nearest existing ancestor.
bool FolderHolds(const TIdentity& folder, std::string path) {
  if (path.empty()) return false;
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return false;
    path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  TIdentity id;
  while (!IdentityOf(path, &id)) {
    if (path == "/") return false;
    path = ParentPath(path);
  }
  std::string walk = RealPath(path);
  if (walk.empty()) return false;
  for (;;) {
    if (IdentityOf(walk, &id) && id == folder) return true;
    if (walk == "/") return false;
    walk = ParentPath(walk);
  }
}

// Mount points seen by this process (octal escapes of /proc/self/mountinfo decoded).
bool IsListedMountPoint(const std::string& realFolder) {
  std::ifstream mountInfo("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mountInfo, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int i = 0; i < 5 && fields >> field; ++i) {
    }
    std::string decoded;
    for (std::size_t i = 0; i < field.size(); ++i) {
      if (field[i] == '\\' && i + 3 < field.size()) {
        const std::string octal = field.substr(i + 1, 3);
        if (octal.find_first_not_of("01234567") == std::string::npos) {
          decoded += static_cast<char>(std::stoi(octal, nullptr, 8));
          i += 3;
          continue;
        }
      }
      decoded += field[i];
    }
    if (decoded == realFolder) return true;
  }
  return false;
}

bool IsMountPoint(const std::string& folder, const TIdentity& id) {
  TIdentity parent;
  if (!IdentityOf(folder + "/..", &parent)) return true;  // cannot tell: treat as one
  if (parent.dev != id.dev || parent == id) return true;
  const std::string real = RealPath(folder);
  return !real.empty() && IsListedMountPoint(real);
}

}  // namespace

bool CanEmptyFolder(const std::string& folder, const std::vector<std::string>& protectedPaths,
                    std::string* reason) {
  auto refuse = [&](const char* why) {
    if (reason) *reason = why;
    return false;
  };
  TIdentity id;
  if (folder.empty() || !IdentityOf(folder, &id)) return refuse("the folder does not exist");
  TIdentity root;
  if (IdentityOf("/", &root) && root == id) return refuse("the root folder");
  const char* home = std::getenv("HOME");
  TIdentity homeId;
  if (home && *home && IdentityOf(home, &homeId) && homeId == id) {
    return refuse("the home folder");
  }
  if (IsMountPoint(folder, id)) return refuse("a mount point");
  for (const std::string& path : protectedPaths) {
    if (FolderHolds(id, path)) return refuse("it holds the source, the program or its settings");
  }
  return true;
}

bool EmptyFolderEntries(const std::string& folder, bool toTrash,
                        const std::vector<std::string>& protectedPaths, std::string* reason) {
  if (!CanEmptyFolder(folder, protectedPaths, reason)) return false;
  std::vector<std::string> names;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
      if (reason) *reason = "the folder cannot be read";
      return false;
    }
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  }
  bool ok = true;
  const std::string prefix = folder.back() == '/' ? folder : folder + "/";
  for (const std::string& name : names) {
    const std::string path = prefix + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    bool removed = false;
    if (toTrash) {
      removed = DeleteFolder(path, true);  // moves a file or a folder to the trash alike
    } else if (S_ISDIR(st.st_mode)) {
      removed = DeleteFolder(path, false);
    } else {
      removed = LongDeleteFile(path);
    }
    ok = ok && removed;
  }
  if (!ok && reason) *reason = "an entry could not be removed";
  return ok;
}

}  // namespace kelvra
