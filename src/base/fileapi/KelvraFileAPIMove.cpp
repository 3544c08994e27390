// The file layer's operations that can destroy data when done wrong: giving a finished temporary
// file its final name (across devices through a copy that is committed by rename), rewriting a
// whole file through a temporary renamed over it, and emptying a folder, either to the trash or by
// a walk that never follows links.

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraFileAPIInternal.h"

namespace kelvra {

using fileapi_detail::InjectedFault;

namespace {

// ---- Trash through GIO, loaded only when asked for ------------------------------------------
// The console joiner must start on a server without GLib, so GIO is never linked: it is looked up
// the first time something goes to the trash and stays loaded (GLib does not support unloading).
struct TGioTrash {
  using TNewForPath = void* (*)(const char*);
  using TTrash = int (*)(void*, void*, void**);  // gboolean g_file_trash(GFile*, cancel, GError**)
  using TUnref = void (*)(void*);
  using TErrorFree = void (*)(void*);
  TNewForPath newForPath = nullptr;
  TTrash trash = nullptr;
  TUnref unref = nullptr;
  TErrorFree errorFree = nullptr;
};

template <typename TFn>
TFn LookUp(void* library, const char* name) {
  return reinterpret_cast<TFn>(::dlsym(library, name));
}

const TGioTrash* Gio() {
  static const TGioTrash* const gio = []() -> const TGioTrash* {
    void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    static TGioTrash found;
    found.newForPath = LookUp<TGioTrash::TNewForPath>(library, "g_file_new_for_path");
    found.trash = LookUp<TGioTrash::TTrash>(library, "g_file_trash");
    found.unref = LookUp<TGioTrash::TUnref>(library, "g_object_unref");
    found.errorFree = LookUp<TGioTrash::TErrorFree>(library, "g_error_free");
    if (!found.newForPath || !found.trash || !found.unref || !found.errorFree) return nullptr;
    return &found;
  }();
  return gio;
}

bool MoveToTrash(const std::string& folder) {
  if (InjectedFault(TFileOp::Unlink, folder) != 0) return false;
  const TGioTrash* gio = Gio();
  if (!gio) return false;
  void* file = gio->newForPath(folder.c_str());
  if (!file) return false;
  void* error = nullptr;
  const bool trashed = gio->trash(file, nullptr, &error) != 0;
  if (error) gio->errorFree(error);
  gio->unref(file);
  return trashed;
}

// ---- Walk that never follows links ---------------------------------------------------------

bool RemoveEntryAt(int dirFd, const std::string& name, const std::string& path, int flags) {
  if (InjectedFault(TFileOp::Unlink, path) != 0) return false;
  // Gone already is as good as removed.
  return ::unlinkat(dirFd, name.c_str(), flags) == 0 || errno == ENOENT;
}

bool RemoveFolderAt(int parentFd, const std::string& name, const std::string& path);

// Removes every entry of the folder open as dirFd (which it takes over); true when all went.
bool EmptyFolder(int dirFd, const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dirFd), &::closedir);
  if (!dir) {
    ::close(dirFd);
    return false;
  }
  // Names first, removal after: removing while reading may make readdir skip entries.
  std::vector<std::string> names;
  bool ok = true;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  if (errno != 0) ok = false;
  for (const std::string& name : names) {
    const std::string child = path + "/" + name;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) ok = false;
      continue;
    }
    // A link, even to a folder, is removed as a file: its target is not ours to empty.
    const bool removed = S_ISDIR(st.st_mode) ? RemoveFolderAt(dirFd, name, child)
                                             : RemoveEntryAt(dirFd, name, child, 0);
    ok = ok && removed;
  }
  return ok;
}

bool RemoveFolderAt(int parentFd, const std::string& name, const std::string& path) {
  if (InjectedFault(TFileOp::Open, path) != 0) return false;
  // O_NOFOLLOW: had the folder been swapped for a link since we looked, this fails instead of
  // walking into the link's target.
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!EmptyFolder(fd, path)) return false;
  return RemoveEntryAt(parentFd, name, path, AT_REMOVEDIR);
}

// ---- Copy across devices -------------------------------------------------------------------

class TUniqueFd {
 public:
  explicit TUniqueFd(int owned = -1) noexcept : fd(owned) {}
  TUniqueFd(const TUniqueFd&) = delete;
  TUniqueFd& operator=(const TUniqueFd&) = delete;
  ~TUniqueFd() { Reset(); }
  int Get() const { return fd; }
  void Reset(int owned = -1) {
    if (fd >= 0) ::close(fd);
    fd = owned;
  }
  // Closes now and reports the close's own failure (a late write error on some file systems).
  int Close() {
    const int result = fd >= 0 && ::close(fd) != 0 ? errno : 0;
    fd = -1;
    return result;
  }

 private:
  int fd;
};

// A temporary file beside the target, removed on destruction unless committed.
class TCopyTemp {
 public:
  ~TCopyTemp() {
    if (!name.empty()) {
      file.Close();
      ::unlink(name.c_str());
    }
  }
  // Creates a fresh name: before, 16 random hexadecimal digits, after. 0 or an errno value.
  int Create(const std::string& before, const std::string& after, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      uint64_t random = 0;
      if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        random = (static_cast<uint64_t>(::getpid()) << 32) ^
                 static_cast<uint64_t>(std::time(nullptr)) ^ (uint64_t{0x9E3779B97F4A7C15} * attempt);
      }
      char suffix[17];
      std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random));
      const std::string candidate = before + suffix + after;
      if (const int err = InjectedFault(TFileOp::Open, candidate)) return err;
      const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            mode);
      if (fd >= 0) {
        file.Reset(fd);
        name = candidate;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  void Committed() { name.clear(); }
  const std::string& Name() const { return name; }
  int Fd() const { return file.Get(); }
  int Close() { return file.Close(); }

 private:
  TUniqueFd file;
  std::string name;
};

// Copies source into a temporary beside target and renames it over target. 0 or an errno value;
// on failure the temporary is gone and target is as it was.
int CopyOver(const std::string& source, const std::string& target) {
  int err = 0;
  TUniqueFd input(OpenRegularFileForRead(source, &err));
  if (input.Get() < 0) return err;
  struct stat sourceStat;
  if (::fstat(input.Get(), &sourceStat) != 0) return errno;
  ::posix_fadvise(input.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  const std::size_t slash = target.rfind('/');
  TCopyTemp temp;
  if ((err = temp.Create((slash == std::string::npos ? "" : target.substr(0, slash + 1)) +
                             ".kvcopy-",
                         "", 0600)) != 0) {
    return err;
  }
  constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  for (;;) {
    if ((err = InjectedFault(TFileOp::Read, source)) != 0) return err;
    const std::size_t got = fileapi_detail::ReadAll(input.Get(), buffer.get(), kBufferBytes, err);
    if (err != 0) return err;
    if (got == 0) break;
    if ((err = InjectedFault(TFileOp::Write, temp.Name())) != 0) return err;
    if ((err = fileapi_detail::WriteAll(temp.Fd(), buffer.get(), got)) != 0) return err;
  }
  // A rename keeps mode and dates; the copy standing in for it does the same (best effort: some
  // file systems cannot store them).
  ::fchmod(temp.Fd(), sourceStat.st_mode & 0777);
  const timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  ::futimens(temp.Fd(), times);
  if ((err = InjectedFault(TFileOp::Fsync, temp.Name())) != 0) return err;
  if (::fsync(temp.Fd()) != 0) return errno;
  if ((err = temp.Close()) != 0) return err;
  if ((err = InjectedFault(TFileOp::Rename, temp.Name())) != 0 ||
      (err = InjectedFault(TFileOp::Rename, target)) != 0) {
    return err;
  }
  if (::rename(temp.Name().c_str(), target.c_str()) != 0) return errno;
  temp.Committed();
  // The new name must survive a crash before the source is deleted.
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  TUniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
  return 0;
}

// ---- Whole-file rewrite ---------------------------------------------------------------------

constexpr std::size_t kMaxNameBytes = 255;
constexpr std::size_t kReplaceTempExtraBytes = 1 + 16 + 4;  // "." + random + ".tmp"

// "<folder>/<name>." with the name cut on a UTF-8 character boundary so that the temporary's
// name fits kMaxNameBytes.
std::string ReplaceTempPrefix(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t keep = target.size() - nameStart;
  if (keep + kReplaceTempExtraBytes > kMaxNameBytes) {
    keep = kMaxNameBytes - kReplaceTempExtraBytes;
    while (keep > 0 && (static_cast<uint8_t>(target[nameStart + keep]) & 0xC0) == 0x80) --keep;
  }
  return target.substr(0, nameStart + keep) + ".";
}

// Feeds the temporary: writes its content through out, named tempName for the fault hook. 0 or
// an errno.
using TFillTemp = int (*)(const void* context, TStreamWriter& out, const std::string& tempName);

// Why a write was refused or failed: the errno value, and a text of the layer's own where the
// system's would not say it (a socket under the name, a FIFO nobody reads).
struct TWriteFailure {
  int code = 0;
  std::string why;  // empty: the system's text for code
};

// Writes the content into a character device or a FIFO, as the shell's ">" does: no temporary,
// no truncation, no mode and no flush (neither means anything there). A reader that stalls is
// waited for until stop says otherwise.
TWriteFailure WriteStreamInPlace(const std::string& path, TFillTemp fill, const void* context,
                                 const std::function<bool()>& stop) {
  TWriteFailure failure;
  TUniqueFd stream(OpenStreamTarget(path, &failure.why));
  if (stream.Get() < 0) {
    failure.code = errno;
    return failure;
  }
  failure.why.clear();
  {
    TStreamWriter out(stream.Get(), stop);
    failure.code = fill(context, out, path);
  }
  if (failure.code == 0) failure.code = stream.Close();
  return failure;
}

// Writes a regular file as the shell's ">" does (TReplaceFileOptions::inPlace): an existing one
// through its own descriptor, its space for reserveBytes (-1: unknown) reserved before anything
// is touched, so that a full disk leaves the old content; a missing one created exclusively.
TWriteFailure WriteFileInPlace(const std::string& path, bool exists,
                               const TReplaceFileOptions& options, int64_t reserveBytes,
                               TFillTemp fill, const void* context) {
  if (const int err = InjectedFault(TFileOp::Open, path)) return {err, {}};
  const int flags = exists ? O_RDWR | O_NONBLOCK : O_WRONLY | O_CREAT | O_EXCL;
  TUniqueFd file(::open(path.c_str(), flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
  if (file.Get() < 0) return {errno, {}};
  const int fd = file.Get();
  // A new file that could not be written whole is removed, while its name still leads to it.
  const auto fail = [&](int err, std::string why = {}) -> TWriteFailure {
    if (!exists && NamesOpenFile(path, fd)) ::unlink(path.c_str());
    return {err, std::move(why)};
  };
  if (exists) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {errno, {}};
    if (!S_ISREG(st.st_mode)) return {EINVAL, "it is no longer a file"};
    std::string why;
    if (options.mayOverwrite && !options.mayOverwrite(fd, &why)) return {EEXIST, why};
    if (reserveBytes > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, reserveBytes) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS) {
      return {errno, {}};
    }
  }
  TStreamWriter out(fd, nullptr);  // a regular file: written directly
  if (const int err = fill(context, out, path)) return fail(err);
  const off_t end = ::lseek(fd, 0, SEEK_CUR);
  if (end < 0 || ::ftruncate(fd, end) != 0) return fail(errno);
  // An existing file keeps its mode, as after the shell's ">".
  if (!exists && options.mode >= 0 && ::fchmod(fd, static_cast<mode_t>(options.mode)) != 0) {
    return fail(errno);
  }
  if (const int err = InjectedFault(TFileOp::Fsync, path)) return fail(err);
  if (::fsync(fd) != 0) return fail(errno);
  return {file.Close(), {}};
}

TWriteFailure ReplaceWhole(const std::string& path, const TReplaceFileOptions& options,
                           int64_t reserveBytes, TFillTemp fill, const void* context) {
  if (path.empty()) return {ENOENT, {}};
  const TTarget examined = ExamineTarget(path, options.followLink);
  switch (examined.kind) {
    case TTargetKind::Refused:
      return {LongDirectoryExists(examined.path) ? EISDIR : EINVAL, examined.why};
    case TTargetKind::Stream:
      if (options.writeStreams) {
        return WriteStreamInPlace(examined.path, fill, context, options.stopRequested);
      }
      return {EINVAL, "it is a device or FIFO, not a file"};
    case TTargetKind::Missing:
    case TTargetKind::File: {
      // A dangling link is replaced itself, through a temporary as below.
      struct stat st;
      const bool isDangling = examined.kind == TTargetKind::Missing &&
                              ::lstat(examined.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
      if (options.inPlace && !isDangling) {
        return WriteFileInPlace(examined.path, examined.kind == TTargetKind::File, options,
                                reserveBytes, fill, context);
      }
      break;
    }
    case TTargetKind::Link:
      break;
  }
  const std::string& target = examined.path;
  struct stat st;
  // The mode to keep: only a regular file's (never through a link that is being replaced).
  int mode = options.mode;
  if (mode < 0 && ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = static_cast<int>(st.st_mode & 07777);
  }

  TCopyTemp temp;
  // A new file without a given mode gets 0666 less the umask from open() itself.
  if (const int err = temp.Create(ReplaceTempPrefix(target), ".tmp", mode < 0 ? 0666 : 0600)) {
    return {err, {}};
  }
  TStreamWriter out(temp.Fd(), nullptr);  // a regular file: written directly
  if (const int err = fill(context, out, temp.Name())) return {err, {}};
  if (mode >= 0 && ::fchmod(temp.Fd(), static_cast<mode_t>(mode)) != 0) return {errno, {}};
  if (const int err = InjectedFault(TFileOp::Fsync, temp.Name())) return {err, {}};
  if (::fsync(temp.Fd()) != 0) return {errno, {}};
  if (const int err = temp.Close()) return {err, {}};
  if (const int err = InjectedFault(TFileOp::Rename, temp.Name())) return {err, {}};
  if (const int err = InjectedFault(TFileOp::Rename, target)) return {err, {}};
  if (::rename(temp.Name().c_str(), target.c_str()) != 0) return {errno, {}};
  temp.Committed();
  // The new name must survive a crash as well as the data.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  TUniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
  return {};
}

int FillWithBytes(const void* context, TStreamWriter& out, const std::string& tempName) {
  const auto* bytes = static_cast<const std::string_view*>(context);
  if (const int err = InjectedFault(TFileOp::Write, tempName)) return err;
  return out.Write(bytes->data(), bytes->size());
}

int FillWithCopy(const void* context, TStreamWriter& out, const std::string& tempName) {
  const auto* source = static_cast<const std::string*>(context);
  int err = 0;
  TUniqueFd input(OpenRegularFileForRead(*source, &err));
  if (input.Get() < 0) return err != 0 ? err : EIO;
  ::posix_fadvise(input.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  for (;;) {
    if ((err = InjectedFault(TFileOp::Read, *source)) != 0) return err;
    const std::size_t got = fileapi_detail::ReadAll(input.Get(), buffer.get(), kBufferBytes, err);
    if (err != 0) return err;
    if (got == 0) return 0;
    if ((err = InjectedFault(TFileOp::Write, tempName)) != 0) return err;
    if ((err = out.Write(buffer.get(), got)) != 0) return err;
  }
}

// Reports a failed rewrite: the messages for the caller, errno for those who want the code.
bool ReplaceFailed(const std::string& path, const TWriteFailure& failure, std::string* err,
                   std::string* reason) {
  const std::string why =
      failure.why.empty() ? std::generic_category().message(failure.code) : failure.why;
  if (err != nullptr) *err = "Unable to replace file " + fileapi_detail::Quoted(path) + ": " + why;
  if (reason != nullptr) *reason = why;
  errno = failure.code;
  return false;
}

}  // namespace

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, std::string* err) {
  return ReplaceFileWhole(path, bytes, TReplaceFileOptions{}, err);
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes,
                      const TReplaceFileOptions& options, std::string* err, std::string* reason) {
  const TWriteFailure failure =
      ReplaceWhole(path, options, static_cast<int64_t>(bytes.size()), &FillWithBytes, &bytes);
  return failure.code == 0 || ReplaceFailed(path, failure, err, reason);
}

bool ReplaceFileWithCopy(const std::string& path, const std::string& source,
                         const TReplaceFileOptions& options, std::string* err,
                         std::string* reason) {
  const TWriteFailure failure =
      ReplaceWhole(path, options, LongFileSize(source), &FillWithCopy, &source);
  return failure.code == 0 || ReplaceFailed(path, failure, err, reason);
}

bool DeleteFolder(const std::string& folder, bool toRecycleBin) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.empty()) return false;
  if (toRecycleBin) return MoveToTrash(path);
  if (InjectedFault(TFileOp::Open, path) != 0) return false;
  // A link given as the folder is refused rather than followed: emptying its target would reach
  // outside what the caller named, and removing only the link would empty nothing.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (!EmptyFolder(fd, path)) return false;
  return InjectedFault(TFileOp::Unlink, path) == 0 && ::rmdir(path.c_str()) == 0;
}

bool MoveOrCopyFile(const std::string& source, const std::string& target, bool& copied) {
  copied = false;
  if (source.empty() || target.empty()) return false;
  // rename(2) would take the name of a device, a FIFO or a socket, or of the program's channel:
  // those are never replaced.
  struct stat st;
  if (IsProtocolChannel(target) ||
      (::lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) &&
       !S_ISDIR(st.st_mode))) {
    errno = EINVAL;
    return false;
  }
  int err = InjectedFault(TFileOp::Rename, source);
  if (err == 0) err = InjectedFault(TFileOp::Rename, target);
  if (err == 0) {
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    err = errno;
  }
  // Only another device justifies a copy; any other refusal would refuse the copy's rename too.
  if (err != EXDEV) return false;
  if (CopyOver(source, target) != 0) return false;
  copied = true;
  // The target is complete; a source that cannot be deleted only leaves a stale temporary.
  if (InjectedFault(TFileOp::Unlink, source) == 0) ::unlink(source.c_str());
  return true;
}

}  // namespace kelvra
