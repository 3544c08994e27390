// The descriptor-level side of the file layer: opening by name (regular files only where outside
// input names the file), the stream classes and TFile, and the loops that turn short reads and
// writes into whole ones.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

#include "KelvraFileAPI.h"
#include "KelvraFileAPIInternal.h"

namespace kelvra {

using fileapi_detail::InjectedFault;
using fileapi_detail::Quoted;
using fileapi_detail::ThrowErrno;

namespace fileapi_detail {

namespace {
// Larger requests are split: Linux transfers at most about 2 GiB per call anyway.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
}  // namespace

// Keeps reading until count bytes have arrived. With count 100 and reads of 60, 25 and then 0 it
// returns 85 and err 0. After an error the return value still counts the bytes that came before
// it, so callers must look at err to tell the end of the data from a failure.
std::size_t ReadAll(int fd, void* buffer, std::size_t count, int& err) {
  err = 0;
  auto* bytes = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd, bytes + done, std::min(count - done, kMaxTransfer));
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  return done;
}

// On failure the bytes already taken by the descriptor stay written, and the caller is not told
// how many. A count of 0 returns 0 without a system call.
int WriteAll(int fd, const void* buffer, std::size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, bytes + done, std::min(count - done, kMaxTransfer));
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0) {
      return EIO;  // no progress and no reason: never spin
    } else if (errno != EINTR) {
      // EAGAIN ends the loop like other errors, because nothing here waits for room.
      // TStreamWriter::Write has its own loop for streams and uses this one otherwise.
      return errno;
    }
  }
  return 0;
}

}  // namespace fileapi_detail

namespace {

// O_CLOEXEC is added here so that a program started through exec does not inherit the descriptor.
// The mode counts only when the flags create a file.
int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens with the hook consulted first; descriptor or -1 with errno set.
int OpenChecked(const std::string& path, int flags, mode_t mode = 0666) {
  // An injected error is put into errno, so callers handle it exactly like a refusal from the
  // system.
  if (const int err = InjectedFault(TFileOp::Open, path)) {
    errno = err;
    return -1;
  }
  // This must come before the open, since a flag such as O_TRUNC takes effect inside open()
  // itself.
  if (IsProtocolChannel(path)) {
    errno = EINVAL;
    return -1;
  }
  return OpenRetrying(path, flags, mode);
}

// Length 0 means up to the end of the file. The advice only affects read-ahead, so its result is
// ignored.
void AdviseSequential(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

int SeekWhence(TSeekOrigin origin) {
  switch (origin) {
    case TSeekOrigin::Begin: return SEEK_SET;
    case TSeekOrigin::Current: return SEEK_CUR;
    case TSeekOrigin::End: return SEEK_END;
  }
  return SEEK_SET;
}

// Descriptor of a TKVFileStream, or a throw.
int OpenFileStream(const std::string& fileName, unsigned mode) {
  // Bits 8 to 15 select creation and the two lowest bits select access. Both creating modes open
  // for reading and writing.
  const unsigned createBits = mode & 0xFF00u;
  int fd = -1;
  int err = 0;
  if (createBits == kFmCreate || createBits == kFmCreateNew) {
    // kFmCreate empties an existing file, while kFmCreateNew fails with EEXIST when the name is
    // taken, even by a dangling link.
    const int flags = createBits == kFmCreate ? O_RDWR | O_CREAT | O_TRUNC
                                              : O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    fd = OpenChecked(fileName, flags);
    if (fd < 0) ThrowErrno(errno, "Unable to create file " + Quoted(fileName));
    return fd;
  }
  // Unrecognised creation bits force the selector to 3, whatever the access bits say, so such a
  // mode is not opened as if those bits were absent.
  switch (createBits == 0 ? (mode & 0x3u) : 3u) {
    case kFmOpenRead: fd = OpenRegularFileForRead(fileName, &err); break;
    case kFmOpenWrite: fd = OpenChecked(fileName, O_WRONLY); break;
    case kFmOpenReadWrite: fd = OpenChecked(fileName, O_RDWR); break;
    default: errno = EINVAL; break;
  }
  // Only the read case fills err. The other cases leave it at 0 and have their reason in errno.
  if (fd < 0) ThrowErrno(err != 0 ? err : errno, "Unable to open file " + Quoted(fileName));
  return fd;
}

int OpenSequential(const std::string& fileName) {
  int err = 0;
  const int fd = OpenRegularFileForRead(fileName, &err);
  if (fd < 0) ThrowErrno(err, "Unable to open file " + Quoted(fileName));
  AdviseSequential(fd);
  return fd;
}

}  // namespace

// ---- Opening by name -----------------------------------------------------------------------

int OpenRegularFileForRead(const std::string& path, int* err) {
  // O_NONBLOCK so that a FIFO without a writer cannot hold us in open(); a regular file ignores
  // it, and it is cleared once the file is known to be regular.
  int fd = OpenChecked(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  int failure = fd < 0 ? errno : 0;
  if (fd >= 0) {
    // The check looks at the open descriptor, not at the path again, so it describes the very
    // object that will be read even if the name has since moved to another one.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      failure = errno;
    } else if (!S_ISREG(st.st_mode)) {
      // open() accepts a folder for reading, so it has to be turned away here, with EISDIR to tell
      // it from devices and FIFOs.
      failure = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    } else {
      // F_SETFL replaces the whole set of status flags, so the current ones are fetched first and
      // a single bit is cleared.
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) failure = errno;
    }
    if (failure != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  if (err) *err = failure;
  // close() may have changed errno, so the saved reason is put back for callers that passed no
  // err.
  if (failure != 0) errno = failure;
  return fd;
}

// Returns 0 or an errno value, and on failure bytes is empty, so a partial content never reaches
// the caller. A file of exactly maxBytes is accepted; one byte more gives EFBIG.
int ReadSmallFile(const std::string& path, int64_t maxBytes, std::string* bytes) {
  bytes->clear();
  int failure = 0;
  const int fd = OpenRegularFileForRead(path, &failure);
  if (fd < 0) return failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = errno;
  } else if (st.st_size > maxBytes) {
    failure = EFBIG;
  }
  char buffer[65536];
  while (failure == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failure = errno;
    if (n <= 0) break;
    bytes->append(buffer, static_cast<std::size_t>(n));
    // The size from fstat is not enough: a file may grow while it is read, and files under /proc
    // report size 0. With a limit of 100000, two full reads make 131072 bytes and end the loop
    // with EFBIG.
    if (static_cast<int64_t>(bytes->size()) > maxBytes) failure = EFBIG;
  }
  ::close(fd);
  if (failure != 0) bytes->clear();
  return failure;
}

int LongFileCreate(const std::string& path) {
  // Never through a link: the write-test file sits in a folder the user named, and a planted
  // link must not make us truncate what it points to.
  return OpenChecked(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
}

// The write modes need an existing file and keep its content, since neither O_CREAT nor O_TRUNC is
// given. Unknown values of mode fail with EINVAL.
int LongFileOpen(const std::string& path, int mode) {
  switch (mode) {
    case static_cast<int>(TFileAccess::Read): return OpenRegularFileForRead(path);
    case static_cast<int>(TFileAccess::Write): return OpenChecked(path, O_WRONLY);
    case static_cast<int>(TFileAccess::ReadWrite): return OpenChecked(path, O_RDWR);
    default: errno = EINVAL; return -1;
  }
}

// ---- Streams -------------------------------------------------------------------------------

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  // TFdStream::Read throws on a failed read, so for such streams a short count here means that the
  // data ended too early.
  if (Read(buffer, count) == count) return;
  const auto* named = dynamic_cast<const TFdStream*>(this);
  ThrowErrno(EIO, named ? "Unexpected end of file " + Quoted(named->FileName())
                        : std::string("Unexpected end of file"));
}

// A failing close goes unreported here, so code that must know its data reached the disk calls
// Sync() first.
TFdStream::~TFdStream() {
  if (fd >= 0) ::close(fd);
}

std::size_t TFdStream::Read(void* buffer, std::size_t count) {
  int err = InjectedFault(TFileOp::Read, fileName);
  // ReadAll resets err to 0 on entry. Calling it after the hook gave an error would wipe that
  // error out, hence the skip.
  const std::size_t got = err != 0 ? 0 : fileapi_detail::ReadAll(fd, buffer, count, err);
  if (err != 0) ThrowErrno(err, "Unable to read file " + Quoted(fileName));
  return got;
}

void TFdStream::Write(const void* buffer, std::size_t count) {
  int err = InjectedFault(TFileOp::Write, fileName);
  if (err == 0) err = fileapi_detail::WriteAll(fd, buffer, count);
  if (err != 0) ThrowErrno(err, "Unable to write file " + Quoted(fileName));
}

// Returns the new position counted from the start of the file. Going past the end is allowed, and
// a later write there leaves a gap that reads as zeros.
int64_t TFdStream::Seek(int64_t offset, TSeekOrigin origin) {
  const off_t position = ::lseek(fd, offset, SeekWhence(origin));
  if (position < 0) ThrowErrno(errno, "Unable to seek in file " + Quoted(fileName));
  return position;
}

int64_t TFdStream::Size() {
  struct stat st;
  if (::fstat(fd, &st) != 0) ThrowErrno(errno, "Unable to query the size of " + Quoted(fileName));
  return st.st_size;
}

// Resizing changes the file's contents, so the fault hook sees it as a write.
void TFdStream::SetSize(int64_t size) {
  // The position does not move. After cutting 100 bytes to 40 with the position at 100, the next
  // write lands at 100 and bytes 40 to 99 read as zeros.
  int err = InjectedFault(TFileOp::Write, fileName);
  if (err == 0 && ::ftruncate(fd, size) != 0) err = errno;
  if (err != 0) ThrowErrno(err, "Unable to resize file " + Quoted(fileName));
}

void TFdStream::Sync() {
  int err = InjectedFault(TFileOp::Fsync, fileName);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0) ThrowErrno(err, "Unable to flush file " + Quoted(fileName));
}

// The file is opened while the base's arguments are evaluated, so a failed open throws before
// there is a descriptor to own.
TKVFileStream::TKVFileStream(const std::string& name, unsigned mode)
    : TFdStream(OpenFileStream(name, mode), name) {}

TKVSequentialReadStream::TKVSequentialReadStream(const std::string& name)
    : TFdStream(OpenSequential(name), name) {}

// ---- TFile ---------------------------------------------------------------------------------

TFile::TFile(const std::string& path, TFileCreation creation, TFileAccess access,
             TFileShare share)
    : fileName(path) {
  // Runs TFile's own OpenHandle: C++ does not dispatch to an override during construction.
  const int opened = OpenHandle(path, creation, access, share);
  if (opened < 0) {
    const bool creates = creation == TFileCreation::CreateAlways ||
                         creation == TFileCreation::CreateNew;
    ThrowErrno(errno, (creates ? "Unable to create file " : "Unable to open file ") + Quoted(path));
  }
  fd = opened;
  // Set only once the open has succeeded; the destructor leaves the descriptor open while this is
  // false.
  ownsHandle = true;
}

TFile::~TFile() {
  if (ownsHandle && fd >= 0) ::close(fd);
}

int TFile::OpenHandle(const std::string& path, TFileCreation creation, TFileAccess access,
                      TFileShare /*share: advisory only on Linux*/) {
  int flags = 0;
  switch (access) {
    case TFileAccess::Read: flags = O_RDONLY; break;
    case TFileAccess::Write: flags = O_WRONLY; break;
    case TFileAccess::ReadWrite: flags = O_RDWR; break;
    default: errno = EINVAL; return -1;
  }
  switch (creation) {
    case TFileCreation::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case TFileCreation::CreateNew: flags |= O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case TFileCreation::OpenExisting: break;
    case TFileCreation::OpenAlways: flags |= O_CREAT; break;
    default: errno = EINVAL; return -1;
  }
  // OpenRegularFileForRead takes no flags, so it can serve only plain reading of an existing file.
  // Other combinations need the flags built above, for example O_RDWR, O_CREAT, O_EXCL and
  // O_NOFOLLOW for ReadWrite with CreateNew.
  const int opened = access == TFileAccess::Read && creation == TFileCreation::OpenExisting
                         ? OpenRegularFileForRead(path)
                         : OpenChecked(path, flags);
  if (opened >= 0 && access == TFileAccess::Read) AdviseSequential(opened);
  return opened;
}

int64_t TFile::Position() {
  const off_t position = ::lseek(fd, 0, SEEK_CUR);
  if (position < 0) ThrowErrno(errno, "Unable to query the position in " + Quoted(fileName));
  return position;
}

int64_t TFile::Size() {
  struct stat st;
  if (::fstat(fd, &st) != 0) ThrowErrno(errno, "Unable to query the size of " + Quoted(fileName));
  return st.st_size;
}

std::size_t TFile::Read(void* buffer, std::size_t count) {
  int err = InjectedFault(TFileOp::Read, fileName);
  const std::size_t got = err != 0 ? 0 : fileapi_detail::ReadAll(fd, buffer, count, err);
  if (err != 0) ThrowErrno(err, "Unable to read file " + Quoted(fileName));
  return got;
}

void TFile::ReadBuffer(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) ThrowErrno(EIO, "Unexpected end of file " + Quoted(fileName));
}

// Unlike TFdStream::Seek, both Seek overloads report failure by returning -1 with errno set, so
// the caller has to check the result.
int64_t TFile::Seek(int64_t offset) { return ::lseek(fd, offset, SEEK_SET); }

int64_t TFile::Seek(int64_t distance, TSeekOrigin origin) {
  return ::lseek(fd, distance, SeekWhence(origin));
}

// Cuts the file at the current position, so the caller seeks first: position 40 in a file of 100
// bytes leaves 40.
void TFile::Truncate() {
  int err = InjectedFault(TFileOp::Write, fileName);
  if (err == 0) {
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(fd, position) != 0) err = errno;
  }
  if (err != 0) ThrowErrno(err, "Unable to truncate file " + Quoted(fileName));
}

void TFile::Write(const void* buffer, std::size_t count) {
  int err = InjectedFault(TFileOp::Write, fileName);
  if (err == 0) err = fileapi_detail::WriteAll(fd, buffer, count);
  if (err != 0) ThrowErrno(err, "Unable to write file " + Quoted(fileName));
}

void TFile::Sync() {
  int err = InjectedFault(TFileOp::Fsync, fileName);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0) ThrowErrno(err, "Unable to flush file " + Quoted(fileName));
}

// ---- Durability ----------------------------------------------------------------------------

void StartWriteback(int fd, int64_t offset, int64_t length) {
  // A length of 0 would mean everything up to the end of the file, hence the guard. The call only
  // starts the writing and makes nothing durable, so a real flush is still needed afterwards.
  if (length > 0) ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

// Flushing works on the file, not on one descriptor, so a fresh read-only one also covers data
// written through others. Anything but a regular file returns 0 with nothing flushed, and
// O_NONBLOCK keeps a FIFO from blocking the open.
int FlushFileData(const std::string& path) {
  if (const int err = InjectedFault(TFileOp::Fsync, path)) return err;
  const int fd = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return errno;
  int err = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (S_ISREG(st.st_mode) && ::fdatasync(fd) != 0) {
    err = errno;
  }
  ::close(fd);
  return err;
}

// Flushing a folder makes names created or renamed in it survive a crash, which flushing the files
// alone does not promise.
int FlushFolder(const std::string& folder) {
  if (const int err = InjectedFault(TFileOp::Fsync, folder)) return err;
  const int fd = OpenRetrying(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno;
  // EINVAL is how a file system says it cannot flush folders, so it counts as success.
  int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  return err;
}

// Finds out by really creating a file, which also covers read-only mounts and other refusals that
// permission bits do not show.
bool FolderAcceptsNewFile(const std::string& folder) {
  if (!LongDirectoryExists(folder)) return false;
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".kelvra-write-test.tmp";
    if (attempt > 0) {
      char suffix[24];
      // A dash and 16 hexadecimal digits with the closing zero take 18 of the 24 bytes.
      std::snprintf(suffix, sizeof suffix, "-%08x%08x", random(), random());
      name = ".kelvra-write-test" + std::string(suffix) + ".tmp";
    }
    const std::string path = folder == "/" ? "/" + name : folder + "/" + name;
    try {
      TKVFileStream probe(path, kFmCreateNew);
    } catch (const std::system_error& e) {
      // A taken name says nothing about the folder, so another is tried. Other errors mean that it
      // refuses new files.
      if (e.code().value() == EEXIST) continue;
      return false;
    }
    // The probe went out of scope with the try block, so its descriptor is closed before the file
    // is deleted.
    LongDeleteFile(path);
    return true;
  }
  return false;
}

}  // namespace kelvra
