#include "KelvraFolderKey.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "KelvraAscii.h"

namespace kelvra {

namespace {

// statfs f_type values of the file systems that compare names without regard to case.
constexpr long kMsdosMagic = 0x4d44;        // vfat, msdos
constexpr long kExfatMagic = 0x2011BAB0;
#ifdef FS_CASEFOLD_FL
constexpr long kCaseFoldFlag = FS_CASEFOLD_FL;
#else
constexpr long kCaseFoldFlag = 0x40000000;
#endif

// Whether names made in the existing folder compare without regard to case. A folder with the
// case-folding attribute (ext4, f2fs) passes it on to the folders made inside it.
bool FoldsCase(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) == 0) {
    const long type = static_cast<long>(fs.f_type);
    if (type == kMsdosMagic || type == kExfatMagic) return true;
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  long flags = 0;
  const bool folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & kCaseFoldFlag) != 0;
  ::close(fd);
  return folds;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TFolderKey FolderKeyOf(const std::string& folder) {
  std::string full = folder;
  if (full.empty() || full[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return {};
    full = std::string(cwd.get()) + "/" + full;
  }
  // existing: the path as written up to the last component that exists as a folder (the kernel
  // resolves its links and ".." itself); missing: what the folder maker will still create.
  std::string existing = "/";
  std::vector<std::string_view> missing;
  std::size_t i = 0;
  while (i <= full.size()) {
    const std::size_t slash = std::min(full.find('/', i), full.size());
    const std::string_view part(full.data() + i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (!missing.empty()) {
      // Below a missing folder every component is made as a plain folder, so ".." only undoes
      // the one before it.
      if (part == "..") {
        missing.pop_back();
      } else {
        missing.push_back(part);
      }
      continue;
    }
    std::string next = existing;
    if (next.back() != '/') next += '/';
    next += part;
    if (IsFolder(next)) {
      existing = std::move(next);
    } else {
      missing.push_back(part);
    }
  }

  TFolderKey key;
  struct stat st {};
  if (::stat(existing.c_str(), &st) != 0) return key;
  key.isKnown = true;
  key.dev = st.st_dev;
  key.ino = st.st_ino;
  key.foldsCase = FoldsCase(existing);
  for (const std::string_view part : missing) {
    if (!key.rest.empty()) key.rest += '/';
    key.rest += part;
  }
  if (key.foldsCase) key.rest = AsciiLower(key.rest);
  return key;
}

bool SameFolderKey(const TFolderKey& a, const TFolderKey& b) {
  return a.isKnown && b.isKnown && a.dev == b.dev && a.ino == b.ino && a.rest == b.rest;
}

bool IsSameFolder(const std::string& a, const std::string& b) {
  return SameFolderKey(FolderKeyOf(a), FolderKeyOf(b));
}

std::string FolderNameKey(const TFolderKey& key, const std::string& name) {
  return key.foldsCase ? AsciiLower(name) : name;
}

}  // namespace kelvra
