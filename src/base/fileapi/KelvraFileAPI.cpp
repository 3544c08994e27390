// Names, queries and small operations of the file layer: existence and size, folder creation,
// the never-replacing rename, enumeration, attributes and dates, free space, removable drives,
// temporary names, and the test seams.

#include "KelvraFileAPI.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include "KelvraFileAPIInternal.h"

namespace kelvra {

namespace fileapi_detail {

std::atomic<bool> gFaultHookSet{false};

namespace {
std::mutex gFaultHookMutex;
std::shared_ptr<const TFileFaultHook> gFaultHook;  // guarded by gFaultHookMutex
}  // namespace

int AskFaultHookSlow(TFileOp op, const std::string& path) {
  std::shared_ptr<const TFileFaultHook> hook;
  {
    std::lock_guard<std::mutex> lock(gFaultHookMutex);
    hook = gFaultHook;
  }
  // Called outside the lock so that a hook may itself use the file layer.
  return hook ? (*hook)(op, path) : 0;
}

void ThrowErrno(int err, const std::string& what) {
  throw std::system_error(err, std::generic_category(), what);
}

int RenameNoReplaceByLink(const std::string& oldPath, const std::string& newPath) {
  if (::link(oldPath.c_str(), newPath.c_str()) == 0) {
    if (::unlink(oldPath.c_str()) == 0) return 0;
    const int err = errno;
    ::unlink(newPath.c_str());  // back to the single old name
    return err;
  }
  const int err = errno;
  if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
  // No hard links here, or a folder. link() reports a taken name (EEXIST) before it asks the
  // file system, so the name was free a moment ago; nothing closer to atomic exists here.
  return ::rename(oldPath.c_str(), newPath.c_str()) == 0 ? 0 : errno;
}

}  // namespace fileapi_detail

using fileapi_detail::InjectedFault;

namespace {

std::mutex gSysfsMutex;
std::string gSysfsRoot;  // guarded by gSysfsMutex; "" means /sys

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// The part after the last "/" (trailing delimiters ignored).
std::string BaseName(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder holding path: "/" for "/x", "." for a plain name.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

uint32_t AttrFromStat(const struct stat& st, const std::string& name) {
  uint32_t attr = S_ISDIR(st.st_mode) ? kFaDirectory : kFaArchive;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kFaReadOnly;
  if (!name.empty() && name[0] == '.') attr |= kFaHidden;
  return attr;
}

// "*" matches any run of bytes, "?" one byte; every other byte only itself. Windows patterns know
// no brackets or escapes, and names such as "movie [2020].mkv" must match themselves.
bool MatchName(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string ReadFirstLine(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
  if (!file) return {};
  char line[64] = {};
  if (!std::fgets(line, sizeof line, file.get())) return {};
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string RealPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                       &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

bool PathExistsNoFollow(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the block device that devLink (a sysfs link to its device folder) names sits on a
// removable or USB disk. A partition defers to its disk; a mapped device (encryption, LVM) to
// the devices listed under its slaves.
bool BlockDeviceIsRemovable(const std::string& realRoot, const std::string& devLink, int depth) {
  std::string dev = RealPath(devLink);
  if (dev.empty() || dev.compare(0, realRoot.size(), realRoot) != 0) return false;
  if (PathExistsNoFollow(dev + "/partition")) dev = ParentOf(dev);
  if (ReadFirstLine(dev + "/removable") == "1") return true;
  // Only the part below the sysfs root counts: a test tree may live anywhere.
  if (dev.find("/usb", realRoot.size()) != std::string::npos) return true;
  for (std::string node = dev; node.size() > realRoot.size(); node = ParentOf(node)) {
    const std::string subsystem = RealPath(node + "/subsystem");
    if (!subsystem.empty() && BaseName(subsystem) == "usb") return true;
  }
  if (depth >= 4) return false;
  const std::string slaves = dev + "/slaves";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(slaves.c_str()), &::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (BlockDeviceIsRemovable(realRoot, slaves + "/" + name, depth + 1)) return true;
  }
  return false;
}

}  // namespace

// ---- Names ---------------------------------------------------------------------------------

std::u16string Utf8ToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    int length = 0;
    uint32_t cp = 0;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the next byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // A broken sequence gives one U+FFFD for its longest valid beginning (the Unicode
    // "maximal subpart" rule), and decoding resumes at the first byte that did not fit.
    std::size_t j = i + 1;
    int have = 1;
    for (; have < length && j < text.size(); ++have, ++j) {
      const auto next = static_cast<uint8_t>(text[j]);
      if (next < low || next > high) break;
      cp = (cp << 6) | (next & 0x3Fu);
      low = 0x80;
      high = 0xBF;
    }
    if (have < length) {
      out.push_back(u'\uFFFD');
    } else {
      AppendUtf16(out, cp);
    }
    i = j;
  }
  return out;
}

std::string LongPath(const std::string& path) { return path; }

std::string AbsolutePath(const std::string& path) {
  std::string full = path;
  if (full.empty() || full[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    full = (cwd ? std::string(cwd.get()) : std::string()) + "/" + full;
  }
  std::string out;
  std::size_t i = 0;
  while (i < full.size()) {
    const std::size_t slash = full.find('/', i);
    const std::size_t end = slash == std::string::npos ? full.size() : slash;
    const std::string_view part(full.data() + i, end - i);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    i = end + 1;
  }
  return out.empty() ? std::string("/") : out;
}

// ---- Queries and simple operations -----------------------------------------------------------

bool LongFileExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
  // A dangling link still occupies the name.
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool LongDirectoryExists(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LongForceDirectories(const std::string& folder) {
  if (folder.empty()) return false;
  if (LongDirectoryExists(folder)) return true;
  std::string full = folder;
  if (full[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    if (!cwd) return false;
    full = std::string(cwd.get()) + "/" + folder;
  }
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  if (LongDirectoryExists(full)) return true;
  const std::string parent = ParentOf(full);
  if (parent.empty() || parent == full) return false;
  if (!LongForceDirectories(parent)) return false;
  if (::mkdir(full.c_str(), 0777) == 0) return true;
  const int err = errno;
  if (LongDirectoryExists(full)) return true;  // another process may have made it meanwhile
  errno = err;
  return false;
}

bool LongDeleteFile(const std::string& path) {
  if (path.empty()) return false;
  if (const int err = InjectedFault(TFileOp::Unlink, path)) {
    errno = err;
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

bool LongRenameFile(const std::string& oldPath, const std::string& newPath) {
  if (oldPath.empty() || newPath.empty()) return false;
  if (InjectedFault(TFileOp::Rename, oldPath) != 0 ||
      InjectedFault(TFileOp::Rename, newPath) != 0) {
    return false;
  }
  if (::renameat2(AT_FDCWD, oldPath.c_str(), AT_FDCWD, newPath.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  return fileapi_detail::RenameNoReplaceByLink(oldPath, newPath) == 0;
}

int64_t LongFileSize(const std::string& path) {
  if (path.empty()) return -1;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// ---- Enumeration ---------------------------------------------------------------------------

int LongFindFirst(const std::string& pattern, uint32_t attrMask, TSearchRec& rec) {
  LongFindClose(rec);
  const std::size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) {
    rec.folder = ".";
    rec.namePattern = pattern;
  } else {
    rec.folder = slash == 0 ? "/" : pattern.substr(0, slash);
    rec.namePattern = pattern.substr(slash + 1);
  }
  rec.attrMask = attrMask;
  if (const int err = InjectedFault(TFileOp::Open, rec.folder)) return err;
  DIR* dir = ::opendir(rec.folder.c_str());
  if (!dir) return errno;
  rec.handle = dir;
  const int result = LongFindNext(rec);
  if (result != 0) LongFindClose(rec);
  return result;
}

int LongFindNext(TSearchRec& rec) {
  auto* dir = static_cast<DIR*>(rec.handle);
  if (!dir) return EBADF;
  const int dirFd = ::dirfd(dir);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) return errno != 0 ? errno : ENOENT;
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || !MatchName(rec.namePattern, name)) continue;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    bool isFolder = false;
    int64_t size = 0;
    timespec mtime = st.st_mtim;
    uint32_t attr = 0;
    if (S_ISLNK(st.st_mode)) {
      // Walks must never enter a link, so it never carries kFaDirectory; what it points to only
      // decides its size and whether the folder filter hides it.
      attr = kFaSymLink | (name[0] == '.' ? kFaHidden : 0);
      struct stat target;
      if (::fstatat(dirFd, name.c_str(), &target, 0) == 0) {
        isFolder = S_ISDIR(target.st_mode);
        if (S_ISREG(target.st_mode)) {
          size = target.st_size;
          mtime = target.st_mtim;
        }
      }
    } else {
      attr = AttrFromStat(st, name);
      isFolder = S_ISDIR(st.st_mode);
      if (S_ISREG(st.st_mode)) size = st.st_size;
    }
    if (isFolder && (rec.attrMask & kFaDirectory) == 0) continue;
    rec.name = name;
    rec.size = size;
    rec.attr = attr;
    rec.mtime = mtime;
    return 0;
  }
}

void LongFindClose(TSearchRec& rec) {
  if (rec.handle) ::closedir(static_cast<DIR*>(rec.handle));
  rec.handle = nullptr;
}

// ---- Attributes and dates ------------------------------------------------------------------

uint32_t FileAttrFromStat(const struct stat& st, const std::string& name) {
  return AttrFromStat(st, name);
}

int64_t LongFileGetAttr(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return -1;
  return AttrFromStat(st, BaseName(path));
}

int LongFileSetAttr(const std::string& path, uint32_t attr) {
  struct stat st;
  if (path.empty()) return ENOENT;
  if (::stat(path.c_str(), &st) != 0) return errno;
  mode_t mode = st.st_mode & 07777;
  // Clearing read-only gives back the owner's write bit only: widening group or other write
  // access is never what a Windows attribute meant.
  mode = (attr & kFaReadOnly) != 0 ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  if (mode == (st.st_mode & 07777)) return 0;
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

int LongFileSetDate(const std::string& path, const timespec& mtime) {
  if (path.empty()) return ENOENT;
  const timespec times[2] = {mtime, mtime};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

int SetOpenFileDateAndMode(int fd, const std::string& path, const timespec* mtime, int mode) {
  if (const int err = InjectedFault(TFileOp::Write, path); err != 0) return err;
  int first = 0;
  if (mtime != nullptr) {
    const timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    if (::futimens(fd, times) != 0) first = errno;
  }
  if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0 && first == 0) first = errno;
  return first;
}

// ---- Volumes -------------------------------------------------------------------------------

int64_t LongFreeBytes(const std::string& path) {
  struct statvfs vfs;
  const std::string queried = path.empty() ? "." : path;
  if (::statvfs(queried.c_str(), &vfs) != 0) {
    fileapi_detail::ThrowErrno(errno,
                               "Unable to query the free space of " + fileapi_detail::Quoted(path));
  }
  const uint64_t blocks = vfs.f_bavail;
  const uint64_t blockBytes = vfs.f_frsize;
  if (blockBytes != 0 && blocks > static_cast<uint64_t>(INT64_MAX) / blockBytes) return INT64_MAX;
  return static_cast<int64_t>(blocks * blockBytes);
}

bool IsRemovableDrive(const std::string& path) {
  if (path.empty()) return false;
  // The folder asked about may not exist yet; its nearest existing ancestor is on the same disk.
  std::string existing = path;
  struct stat st;
  while (::stat(existing.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const std::string parent = ParentOf(existing);
    if (parent == existing) return false;
    existing = parent;
  }
  std::string root;
  {
    std::lock_guard<std::mutex> lock(gSysfsMutex);
    root = gSysfsRoot.empty() ? "/sys" : gSysfsRoot;
  }
  const std::string realRoot = RealPath(root);
  if (realRoot.empty()) return false;
  const std::string devLink = realRoot + "/dev/block/" + std::to_string(major(st.st_dev)) + ":" +
                              std::to_string(minor(st.st_dev));
  return BlockDeviceIsRemovable(realRoot, devLink, 0);
}

void SetSysfsRootForTests(const std::string& root) {
  std::lock_guard<std::mutex> lock(gSysfsMutex);
  gSysfsRoot = root;
}

// ---- Temporary names -----------------------------------------------------------------------

std::string TempPieceName(const std::string& path) {
  constexpr std::size_t kMaxNameBytes = 255;
  constexpr std::size_t kKeptBytes = 239;  // + "~" + 8 hex digits + ".kvpart" = 255
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(nameStart);
  if (name.size() + 7 <= kMaxNameBytes) return path + ".kvpart";
  uint32_t hash = 0x811C9DC5u;
  for (const char c : name) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 16777619u;
  }
  std::size_t keep = kKeptBytes;
  while (keep > 0 && (static_cast<uint8_t>(name[keep]) & 0xC0) == 0x80) --keep;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", hash);
  return path.substr(0, nameStart) + std::string(name.substr(0, keep)) + "~" + hex + ".kvpart";
}

// ---- Temporaries of live runs ----------------------------------------------------------------

bool HoldTemporary(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result == 0;
}

namespace {

// HoldTemporary on the temporary at path, the fault hook asked first.
bool HoldTemporaryAt(int fd, const std::string& path) {
  if (const int err = InjectedFault(TFileOp::Lock, path)) {
    errno = err;
    return false;
  }
  return HoldTemporary(fd);
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool NamesOpenFile(const std::string& path, int fd) {
  struct stat named {};
  struct stat open {};
  return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

TTemporaryRemoval RemoveUnheldTemporary(const std::string& path) {
  // A link, a FIFO or a device under a temporary's name: no run writes through one, and it goes
  // without being opened (opening a device may act on it).
  struct stat named {};
  if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
    return LongDeleteFile(path) ? TTemporaryRemoval::Removed : TTemporaryRemoval::Failed;
  }
  // Open for writing: where flock is carried out by fcntl locks (NFS, CIFS), an exclusive lock
  // needs a descriptor open for writing.
  int fd = -1;
  if (const int err = InjectedFault(TFileOp::Open, path)) {
    errno = err;
  } else {
    do {
      fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    if (errno == ENOENT) return TTemporaryRemoval::Missing;
    // A link put there since it was looked at goes as above. Any other refusal (access,
    // descriptors, memory, a folder) leaves the name as it is: what it names is unknown.
    if (errno != ELOOP) return TTemporaryRemoval::Failed;
    return LongDeleteFile(path) ? TTemporaryRemoval::Removed : TTemporaryRemoval::Failed;
  }
  struct stat st {};
  TTemporaryRemoval result = TTemporaryRemoval::Held;
  if (::fstat(fd, &st) != 0) {
    result = TTemporaryRemoval::Failed;
  } else if (!S_ISREG(st.st_mode)) {
    // A FIFO or a device put there since it was looked at: as above.
    result = LongDeleteFile(path) ? TTemporaryRemoval::Removed : TTemporaryRemoval::Failed;
  } else if (!HoldTemporaryAt(fd, path)) {
    // Held by a live run, or the lock cannot be taken here: either way nothing says it is free.
    if (errno != EWOULDBLOCK) result = TTemporaryRemoval::Failed;
  } else if (!NamesOpenFile(path, fd)) {
    // A name that leads elsewhere now was renamed or removed by its run before it let go.
    result = TTemporaryRemoval::Missing;
  } else {
    result = LongDeleteFile(path) ? TTemporaryRemoval::Removed : TTemporaryRemoval::Failed;
  }
  const int err = errno;
  ::close(fd);
  errno = err;
  return result;
}

THeldTemporary CreateHeldTemporary(const std::string& path) {
  THeldTemporary made;
  const TTemporaryRemoval stale = RemoveUnheldTemporary(path);
  if (stale == TTemporaryRemoval::Held) {
    made.result = THeldTemporaryResult::AnotherRunWrites;
    return made;
  }
  const int staleErr = errno;
  int fd = -1;
  if (const int err = InjectedFault(TFileOp::Open, path)) {
    errno = err;
  } else {
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    made.err = errno;
    if (made.err != EEXIST) {
      made.result = THeldTemporaryResult::Failed;
    } else if (stale == TTemporaryRemoval::Failed) {
      made.result = THeldTemporaryResult::StaleStays;
      made.err = staleErr;
    } else {
      made.result = THeldTemporaryResult::AnotherRunWrites;  // created since it was found free
    }
    return made;
  }
  // Another run's clean-up may have taken it in the instant between its creation and the lock.
  // A file system without these locks leaves the temporary unprotected, as it always was there.
  if (!HoldTemporaryAt(fd, path) && errno == EWOULDBLOCK) {
    ::close(fd);
    made.result = THeldTemporaryResult::AnotherRunReplaced;
    return made;
  }
  made.result = THeldTemporaryResult::Created;
  made.fd = fd;
  return made;
}

// ---- Fault injection -----------------------------------------------------------------------

void SetFileFaultHookForTests(TFileFaultHook hook) {
  std::shared_ptr<const TFileFaultHook> installed;
  if (hook) installed = std::make_shared<const TFileFaultHook>(std::move(hook));
  std::lock_guard<std::mutex> lock(fileapi_detail::gFaultHookMutex);
  fileapi_detail::gFaultHook = std::move(installed);
  fileapi_detail::gFaultHookSet.store(fileapi_detail::gFaultHook != nullptr,
                                      std::memory_order_release);
}

}  // namespace kelvra
