// The one rule for names the user gives: what lies under a name decides how it may be written
// (created, replaced whole, written in place as a stream, or refused), and which links may be
// followed to get there. Every writer of the layer and the readers of the user's own files ask
// here, so that a device, a FIFO or a socket is never unlinked or renamed over and a link that
// someone else planted in a shared folder never redirects a write or a read.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraFileAPIInternal.h"

namespace kelvra {

using fileapi_detail::InjectedFault;

namespace {

// The folder part of a path ("." without a "/", "/" for a name in the root).
std::string FolderPartOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Whether an entry owned by owner may be used where it lies, by the rule the kernel applies to
// links (protected_symlinks) and FIFOs (protected_fifos) in shared folders: in a sticky folder
// that everyone may write to, only an entry of the user's or of the folder's owner. Anyone can
// plant a name there; following it would write (or read) wherever its maker chose.
bool MayUseEntry(const std::string& path, uid_t owner) {
  struct stat folder;
  if (::stat(FolderPartOf(path).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || owner == ::geteuid() || owner == folder.st_uid;
}

constexpr int kMaxLinks = 40;  // as the kernel's own limit

// The name the link at current (lstat gave st) leads to, made absolute against the link's
// folder. False when its text cannot be read.
bool ReadLinkHop(const std::string& current, const struct stat& st, std::string* next) {
  std::string text(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
  const ssize_t got = ::readlink(current.c_str(), text.data(), text.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= text.size()) return false;
  text.resize(static_cast<std::size_t>(got));
  *next = text.front() == '/' ? std::move(text) : FolderPartOf(current) + "/" + text;
  return true;
}

// Whether every link along path's chain may be followed. The walk reads the links as text and
// stops at the first name that is no link or does not exist as written (a dangling end, or a
// link of /proc such as /proc/self/fd/1 whose text names a pipe): from there the kernel's own
// resolution decides.
bool LinkChainMayBeFollowed(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (!MayUseEntry(current, st.st_uid) || !ReadLinkHop(current, st, &current)) return false;
  }
  return false;
}

std::string CanonicalPath(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

// "/proc/<pid>/fd", where the kernel lists this process's own descriptors ("/proc/self/fd" and
// "/dev/fd" lead there).
std::string OwnDescriptorFolder() { return "/proc/" + std::to_string(::getpid()) + "/fd"; }

// The descriptor a name of the own descriptor folder stands for ("/proc/self/fd/1",
// "/dev/fd/3"), or -1: its folder leads to that folder and its last component is a number.
int DescriptorNamed(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string number = slash == std::string::npos ? path : path.substr(slash + 1);
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  if (CanonicalPath(FolderPartOf(path)) != OwnDescriptorFolder()) return -1;
  return std::stoi(number);
}

// The descriptors open when the process started: those it inherited (0-2 among them, whatever
// they are). Taken once, from a static initializer of this file, before the program opens
// anything of its own; where the folder cannot be listed, only 0-2.
const std::vector<int>& InheritedDescriptors() {
  static const std::vector<int> inherited = [] {
    std::vector<int> fds;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
      const int listing = ::dirfd(folder);
      while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != listing) fds.push_back(static_cast<int>(fd));
      }
      ::closedir(folder);
    }
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) fds.push_back(standard);
    std::sort(fds.begin(), fds.end());
    fds.erase(std::unique(fds.begin(), fds.end()), fds.end());
    return fds;
  }();
  return inherited;
}
[[maybe_unused]] const bool kInheritedRecorded = !InheritedDescriptors().empty();

bool WasInherited(int fd) {
  const std::vector<int>& inherited = InheritedDescriptors();
  return std::binary_search(inherited.begin(), inherited.end(), fd);
}

// The descriptor a name of the own descriptor folder stands for, itself or at the end of its
// links ("/dev/stdout"), whether the program inherited it or not; or -1.
int DescriptorAlongLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    if (const int fd = DescriptorNamed(current); fd >= 0) return fd;
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) ||
        !ReadLinkHop(current, st, &current)) {
      break;
    }
  }
  return -1;
}

TTarget Refused(std::string path, const char* why) {
  TTarget target;
  target.kind = TTargetKind::Refused;
  target.path = std::move(path);
  target.why = why;
  return target;
}

// Opens a descriptor of the program's own for writing into it as it stands: a duplicate shares
// the shell's offset and append mode, where opening its name anew would start a regular file
// at offset 0. One open for reading only (standard input, mostly) is no output of the program.
int DuplicateOwnDescriptor(int own, std::string* why) {
  const int flags = ::fcntl(own, F_GETFL);
  int err = flags < 0 ? errno : 0;
  if (err == 0 && (flags & O_ACCMODE) == O_RDONLY) {
    if (why != nullptr) *why = "it is an input of the program itself, open for reading only";
    errno = EBADF;
    return -1;
  }
  const int fd = err == 0 ? ::fcntl(own, F_DUPFD_CLOEXEC, STDERR_FILENO + 1) : -1;
  if (fd < 0) {
    err = errno;
    if (why != nullptr) *why = std::generic_category().message(err);
    errno = err;
  }
  return fd;
}

}  // namespace

int ProgramDescriptorOf(const std::string& path) {
  if (path.empty()) return -1;
  // One the program opened itself (a pipe of its own, a file it reads) was given by nobody.
  if (const int fd = DescriptorAlongLinks(path); fd >= 0) return WasInherited(fd) ? fd : -1;
  // A character device is the same device whichever descriptor writes it ("/dev/null" given
  // while standard input reads it too): only a name ties it to one of ours.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISCHR(st.st_mode)) return -1;
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO, STDIN_FILENO}) {
    struct stat own;
    if (::fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return fd;
  }
  return -1;
}

namespace {

std::atomic<bool> standardStreamsAreChannel{false};

// Whether fd (from ProgramDescriptorOf) is one of the declared channel's streams.
bool IsChannelDescriptor(int fd) {
  return standardStreamsAreChannel && fd >= STDIN_FILENO && fd <= STDERR_FILENO;
}

}  // namespace

void DeclareStandardStreamsChannel() { standardStreamsAreChannel = true; }

bool IsProtocolChannel(const std::string& path) {
  return standardStreamsAreChannel && IsChannelDescriptor(ProgramDescriptorOf(path));
}

TTarget ExamineTarget(const std::string& path, bool followLink) {
  TTarget target;
  target.path = path;
  const int own = ProgramDescriptorOf(path);
  if (IsChannelDescriptor(own)) return Refused(path, kProtocolChannelWhy);
  // A name in the own descriptor folder of one the program opened itself, or of none at all.
  if (own < 0 && DescriptorAlongLinks(path) >= 0) {
    return Refused(path, "it names no descriptor the program was given");
  }
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) {
    const bool missing = path.empty() || errno == ENOENT || errno == ENOTDIR;
    target.kind = missing ? TTargetKind::Missing : TTargetKind::File;
    return target;
  }
  // The name whose folder decides whether a stream there may be used: the entry itself, or the
  // end of the chain of links when it has a name (a pipe behind /dev/stdout has none).
  std::string entry = path;
  if (S_ISLNK(st.st_mode) && (!followLink || !LinkChainMayBeFollowed(path))) {
    target.kind = TTargetKind::Link;
    return target;
  }
  // A descriptor the program was given (by its name or its identity) is written as the shell
  // opened it, whatever lies behind: never replaced, never truncated. A socket only as standard
  // output or error.
  if (own >= 0) {
    struct stat behind;
    if (own != STDOUT_FILENO && own != STDERR_FILENO && ::fstat(own, &behind) == 0 &&
        S_ISSOCK(behind.st_mode)) {
      return Refused(path, "it is a socket, not a file");
    }
    target.kind = TTargetKind::Stream;
    return target;
  }
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0) {
      target.kind = TTargetKind::Missing;  // dangling: the link itself is replaced
      return target;
    }
    entry = CanonicalPath(path);
    if (S_ISREG(st.st_mode)) {
      // The temporary goes beside the file itself, never beside the link.
      if (entry.empty()) return Refused(path, "it is a link to a file whose name cannot be found");
      target.kind = TTargetKind::File;
      target.path = entry;
      return target;
    }
  }
  if (S_ISREG(st.st_mode)) {
    target.kind = TTargetKind::File;
  } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
    if (!entry.empty() && !MayUseEntry(entry, st.st_uid)) {
      return Refused(path, "it is a device or FIFO that another user left in a shared folder");
    }
    target.kind = TTargetKind::Stream;
  } else if (S_ISDIR(st.st_mode)) {
    return Refused(path, "it is a folder");
  } else if (S_ISBLK(st.st_mode)) {
    return Refused(path, "it is a block device, not a file");
  } else if (S_ISSOCK(st.st_mode)) {
    return Refused(path, "it is a socket, not a file");
  } else {
    return Refused(path, "it is not a file");
  }
  return target;
}

int OpenStreamTarget(const std::string& path, std::string* why) {
  const auto fail = [why](int err, const char* text) {
    if (why != nullptr) *why = text != nullptr ? text : std::generic_category().message(err);
    errno = err;
    return -1;
  };
  if (const int err = InjectedFault(TFileOp::Open, path)) return fail(err, nullptr);
  if (const int own = ProgramDescriptorOf(path); own >= 0) return DuplicateOwnDescriptor(own, why);
  // O_NONBLOCK so that a FIFO nobody reads fails at once instead of holding the program in
  // open(); it is cleared once the descriptor is known to be a stream.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    const bool fifo = ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    return fail(err, err == ENXIO && fifo ? "it is a FIFO that no program reads" : nullptr);
  }
  struct stat st;
  int err = 0;
  const char* text = nullptr;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
    // Swapped since it was examined: a file under the name now is no stream to write into.
    err = EINVAL;
    text = "it is no longer a device or FIFO";
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return fail(err, text);
  }
  return fd;
}

}  // namespace kelvra
