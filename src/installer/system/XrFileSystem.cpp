/*
 * Reads, replaces, copies and removes files, with two ways of reaching a path. ReachPath follows
 * links and turns a path too long for one system call into an open folder and a short name;
 * reading, stat and WriteFileReplacing use it. OpenParentNoFollow refuses links in the folders
 * above an entry; the removals and NamedEntryKind use it and sort its failures by errno.
 * ResolveInstallRoot and ThroughInstallRoot rewrite a path below an installation folder to that
 * folder's real location.
 */
#include "XrFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace kelvra::xr {

namespace {

// Reads errno, so it must run before any clean-up call that could change it.
std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// The folder that holds the last component of a path too long for one system call, opened
// through runs of whole components each short enough, one after another from "/" (or the
// working folder); links are followed as open(2) would follow them. *name receives the last
// component. -1 with errno when a folder cannot be opened.
int OpenFolderOfLongPath(const std::string& path, std::string* name) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const std::size_t slash = trimmed.rfind('/');
  *name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string folder =
      slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : trimmed.substr(0, slash);
  // O_PATH needs no read permission on the folder, and such a descriptor is enough as a base for
  // openat.
  constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  if (folder.size() < PATH_MAX) return ::open(folder.c_str(), kFolderFlags);
  int dir = folder[0] == '/' ? ::open("/", kFolderFlags) : AT_FDCWD;
  std::size_t at = folder.find_first_not_of('/');
  // AT_FDCWD is itself negative, so failure is tested as -1, not as below zero.
  while (dir != -1 && at != std::string::npos && at < folder.size()) {
    std::size_t end = folder.size();
    if (end - at >= PATH_MAX) {
      // Cuts at the last slash that keeps the run below PATH_MAX, leaving room for the ending
      // zero. With PATH_MAX 4096 and at 1, the slash is sought from index 4096 back, so a run has
      // at most 4095 bytes.
      end = folder.rfind('/', at + PATH_MAX - 1);
      if (end == std::string::npos || end <= at) {
        if (dir != AT_FDCWD) ::close(dir);
        errno = ENAMETOOLONG;  // one component longer than any path may be
        return -1;
      }
    }
    const int next = ::openat(dir, folder.substr(at, end - at).c_str(), kFolderFlags);
    // close may overwrite the errno that the caller needs from openat.
    const int error = errno;
    if (dir != AT_FDCWD) ::close(dir);
    errno = error;
    dir = next;
    // Skipping the slashes keeps the next run relative; with a leading "/" openat would ignore dir
    // and start again at the root.
    at = folder.find_first_not_of('/', end);
  }
  return dir == AT_FDCWD ? ::open(".", kFolderFlags) : dir;
}

// A folder descriptor and a name in it that reach a path of any length: the working folder and
// the path itself when the path is short enough for one system call.
struct TPathAt {
  TFd folder;
  // Borrowed from folder, or AT_FDCWD; valid only while this struct lives.
  int dir = AT_FDCWD;
  std::string name;
};

bool ReachPath(const std::string& path, TPathAt* at) {
  if (path.size() < PATH_MAX) {
    at->name = path;
    return true;
  }
  TFd folder(OpenFolderOfLongPath(path, &at->name));
  if (folder.Get() < 0) return false;
  at->dir = folder.Get();
  // Hands the descriptor's ownership to at, so that dir stays open after this function returns.
  swap(at->folder, folder);
  return true;
}

// Opens an outside file for reading: no waiting on a FIFO, regular files only.
int OpenRegularForReading(const std::string& path, std::string* err) {
  const int fd = OpenLongPath(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = SystemError("cannot open", path);
    return -1;
  }
  // Checks the opened descriptor, not the path, so the file tested is the file that will be read.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *err = path + " is not a regular file";
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Opens the folder that holds the last component of an absolute path, walking from "/" without
// following a symbolic link. *leaf receives the last component.
int OpenParentNoFollow(const std::string& path, std::string* leaf) {
  // The early returns below make no failing system call, so errno is set here; callers then report
  // a malformed path as refused or unreachable, not as missing.
  errno = EINVAL;
  if (path.empty() || path[0] != '/') return -1;
  std::vector<std::string> parts;
  std::string part;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    // Empty components vanish: "/opt//app/" gives "opt" and "app".
    if (i == path.size() || path[i] == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  if (parts.empty()) return -1;
  for (const std::string& p : parts) {
    if (p == "." || p == "..") return -1;
  }
  errno = 0;
  int dir = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Stops before the last component, which is left unopened for the caller to judge. A failed step
  // ends the walk with its errno kept.
  for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A link refused here reads as "not a folder"; tell it from a plain file in the way.
    struct stat st {};
    if (next < 0 && errno == ENOTDIR && ::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode)) {
      // NamedEntryKind depends on this: ENOTDIR means nothing can exist there, ELOOP that the
      // place is unreachable.
      errno = ELOOP;
    }
    const int error = errno;
    ::close(dir);
    errno = error;
    dir = next;
  }
  *leaf = parts.back();
  return dir;
}

}  // namespace

// mode matters only when flags create a file. The caller owns the returned descriptor; the helper
// folder is needed only for the call.
int OpenLongPath(const std::string& path, int flags, mode_t mode) {
  TPathAt at;
  if (!ReachPath(path, &at)) return -1;
  return ::openat(at.dir, at.name.c_str(), flags, mode);
}

int StatLongPath(const std::string& path, struct stat* st) {
  TPathAt at;
  if (!ReachPath(path, &at)) return -1;
  // Flag 0 follows a link in the last component, so a dangling link counts as missing.
  return ::fstatat(at.dir, at.name.c_str(), st, 0);
}

int OpenRegularFileForReading(const std::string& path, std::string* err) {
  return OpenRegularForReading(path, err);
}

// write may take fewer bytes than offered, so the rest is offered again. After false, part of the
// bytes may already be in the file.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// An empty path becomes "/".
std::string AddSeparator(const std::string& path) {
  return (!path.empty() && path.back() == '/') ? path : path + "/";
}

// Removes one slash at most; "/" becomes empty.
std::string RemoveTrailingSeparator(const std::string& path) {
  return (!path.empty() && path.back() == '/') ? path.substr(0, path.size() - 1) : path;
}

std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/b" gives "/", and "b" gives an empty text.
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A dot in a folder name or at the start of the file name begins no extension. With "bak",
  // "/a.d/x" becomes "/a.d/x.bak", "/a/.rc" becomes "/a/.rc.bak", and "/a/x.tar.gz" becomes
  // "/a/x.tar.bak".
  if (dot == std::string::npos || dot <= nameStart) return path + "." + extension;
  return path.substr(0, dot + 1) + extension;
}

bool IsFileWithBytes(const std::string& path) {
  struct stat st {};
  return StatLongPath(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

long long FileSizeOrCode(const std::string& path) {
  struct stat st {};
  // Any stat failure gives -1, a folder without search permission included.
  if (StatLongPath(path, &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) return -2;
  return static_cast<long long>(st.st_size);
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* err) {
  TFd fd(OpenRegularForReading(path, err));
  if (fd.Get() < 0) return false;
  // Cleared only once the file is open: a failed open leaves bytes as it was, while a failed read
  // leaves the part read so far.
  bytes->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = SystemError("cannot read", path);
      return false;
    }
    if (got == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(got));
  }
}

// The new content is written to a temporary file beside the target and renamed over it, so a
// failure before the rename leaves the target as it was.
bool WriteFileReplacing(const std::string& path, const std::string& bytes, mode_t newFileMode,
                        std::string* err) {
  TPathAt at;
  if (!ReachPath(path, &at)) {
    *err = SystemError("cannot reach the folder of", path);
    return false;
  }
  struct stat st {};
  const bool exists = ::fstatat(at.dir, at.name.c_str(), &st, 0) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    *err = path + " is a folder";
    return false;
  }
  // A new file gets newFileMode less the umask, applied by the kernel as it creates the file.
  std::string tmp;
  TFd fd;
  std::random_device random;
  for (int attempt = 0; attempt < 100 && fd.Get() < 0; ++attempt) {
    tmp = at.name + ".xrtmp." + std::to_string(random());
    TFd opened(::openat(at.dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, newFileMode));
    // O_EXCL accepts only a file this call creates. A taken name is worth another random number;
    // any other error would meet the next name too.
    if (opened.Get() < 0 && errno != EEXIST) break;
    swap(fd, opened);
  }
  if (fd.Get() < 0) {
    *err = SystemError("cannot create a temporary file beside", path);
    return false;
  }
  // An existing file's permission bits carry over, and fchmod is not reduced by the umask. The
  // data is synced before the rename so that a crash cannot leave the name on a file whose bytes
  // never reached the disk.
  bool ok = (!exists || ::fchmod(fd.Get(), st.st_mode & 07777) == 0) && WriteAll(fd.Get(), bytes) &&
            ::fdatasync(fd.Get()) == 0;
  // close stands first so that it runs even after a failure; Release keeps fd from closing it
  // again.
  ok = ::close(fd.Release()) == 0 && ok;
  // Both names are in one folder, hence on one file system, where rename swaps the file in a
  // single step.
  if (ok && ::renameat(at.dir, tmp.c_str(), at.dir, at.name.c_str()) == 0) return true;
  *err = SystemError("cannot write", path);
  ::unlinkat(at.dir, tmp.c_str(), 0);
  return false;
}

bool CopyFileReplacing(const std::string& source, const std::string& target, mode_t newFileMode,
                       std::string* err) {
  std::string bytes;
  // The source is held in memory before the target is touched, so both may be the same file.
  return ReadWholeFile(source, &bytes, err) && WriteFileReplacing(target, bytes, newFileMode, err);
}

bool MakePrivateProgramCopy(const std::string& source, const std::string& tempFolder,
                            const std::string& prefix, const std::string& fileName,
                            std::string* copyPath, std::string* err) {
  std::string bytes;
  if (!ReadWholeFile(source, &bytes, err)) return false;
  // mkdtemp overwrites the six X in place and makes the folder with access for its owner only.
  std::string folder = AddSeparator(tempFolder) + prefix + "XXXXXX";
  if (!::mkdtemp(folder.data())) {
    *err = SystemError("cannot make a private folder in", tempFolder);
    return false;
  }
  const std::string path = folder + "/" + (fileName.empty() ? std::string("program") : fileName);
  TFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  // fchmod restores owner bits that the umask may have taken from 0700 at creation.
  bool ok = fd.Get() >= 0 && ::fchmod(fd.Get(), 0700) == 0 && WriteAll(fd.Get(), bytes);
  // The descriptor must be closed before the copy is run: Linux refuses to execute a file that is
  // open for writing.
  ok = fd.Get() >= 0 && ::close(fd.Release()) == 0 && ok;
  if (!ok) {
    *err = SystemError("cannot write", path);
    ::unlink(path.c_str());
    ::rmdir(folder.c_str());
    return false;
  }
  *copyPath = path;
  return true;
}

// Takes only a path made by MakePrivateProgramCopy, because the parent folder goes too; rmdir
// leaves a folder that still holds something.
void RemovePrivateProgramCopy(const std::string& copyPath) {
  if (copyPath.empty()) return;
  ::unlink(copyPath.c_str());
  ::rmdir(FolderPart(copyPath).c_str());
}

bool MakeTempFile(const std::string& folder, const std::string& prefix, std::string* path,
                  std::string* err) {
  // The file is created, not just named, so the name is taken when this returns; the caller fills
  // and removes it.
  std::string name = AddSeparator(folder.empty() ? SystemTempFolder() : folder) + prefix + "XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *err = SystemError("cannot make a temporary file in", folder);
    return false;
  }
  ::close(fd);
  *path = name;
  return true;
}

std::string SystemTempFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative TMPDIR is ignored. "/" becomes empty here, and AddSeparator turns it back into "/".
  return RemoveTrailingSeparator(tmp && *tmp == '/' ? std::string(tmp) : std::string("/tmp"));
}

TRemoveOutcome RemoveNamedFile(const std::string& path) {
  std::string leaf;
  TFd dir(OpenParentNoFollow(path, &leaf));
  if (dir.Get() < 0) return errno == ENOENT ? TRemoveOutcome::kMissing : TRemoveOutcome::kRefused;
  struct stat st {};
  // The entry itself is examined, so a link is removed as a link and its target stays.
  if (::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TRemoveOutcome::kMissing;
  if (S_ISDIR(st.st_mode)) return TRemoveOutcome::kRefused;
  return ::unlinkat(dir.Get(), leaf.c_str(), 0) == 0 ? TRemoveOutcome::kRemoved : TRemoveOutcome::kFailed;
}

TRemoveOutcome RemoveNamedEmptyFolder(const std::string& path) {
  std::string leaf;
  TFd dir(OpenParentNoFollow(RemoveTrailingSeparator(path), &leaf));
  if (dir.Get() < 0) return errno == ENOENT ? TRemoveOutcome::kMissing : TRemoveOutcome::kRefused;
  struct stat st {};
  if (::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return TRemoveOutcome::kMissing;
  if (!S_ISDIR(st.st_mode)) return TRemoveOutcome::kRefused;
  // The kernel removes only an empty folder; one with entries gives kFailed.
  return ::unlinkat(dir.Get(), leaf.c_str(), AT_REMOVEDIR) == 0 ? TRemoveOutcome::kRemoved
                                                                 : TRemoveOutcome::kFailed;
}

TEntryKind NamedEntryKind(const std::string& path) {
  std::string leaf;
  TFd dir(OpenParentNoFollow(RemoveTrailingSeparator(path), &leaf));
  if (dir.Get() < 0) {
    // A missing folder or a plain file in the way proves the entry absent; a link or a denied
    // folder above it proves nothing.
    return errno == ENOENT || errno == ENOTDIR ? TEntryKind::kNone : TEntryKind::kUnreachable;
  }
  struct stat st {};
  if (::fstatat(dir.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? TEntryKind::kNone : TEntryKind::kUnreachable;
  }
  // A link counts as a file, even one that leads to a folder.
  return S_ISDIR(st.st_mode) ? TEntryKind::kFolder : TEntryKind::kFile;
}

TXrInstallRoot ResolveInstallRoot(const std::string& folder) {
  TXrInstallRoot root;
  root.named = folder;
  while (root.named.size() > 1 && root.named.back() == '/') root.named.pop_back();
  if (root.named.empty() || root.named[0] != '/') return root;
  // realpath needs an existing folder; otherwise resolved stays empty and ThroughInstallRoot
  // returns paths unchanged. With a null buffer it allocates the result, hence the free.
  if (char* resolved = ::realpath(root.named.c_str(), nullptr)) {
    root.resolved = resolved;
    std::free(resolved);
  }
  return root;
}

// Lets a root that is reached through a link pass the no-follow walk, while links below the root
// are still refused. With "/opt/app" resolved to "/data/app", "/opt/app/bin/x" becomes
// "/data/app/bin/x".
std::string ThroughInstallRoot(const TXrInstallRoot& root, const std::string& path) {
  if (root.named.empty() || root.resolved.empty() || path.compare(0, root.named.size(), root.named) != 0) {
    return path;
  }
  if (path.size() == root.named.size()) return root.resolved;
  if (root.named == "/") return path;                  // "/" resolves to itself
  if (path[root.named.size()] != '/') return path;       // "/opt/app2" is not below "/opt/app"
  return root.resolved + path.substr(root.named.size());
}

}  // namespace kelvra::xr
