// File and path helpers of the installer runtime. Paths are UTF-8 with "/" as the separator, of
// any length: a path too long for one system call is reached from a folder descriptor.
// Files named by the host open with O_NONBLOCK and must be regular files; files are replaced
// whole through a temporary file in the same folder; copies of programs that will run are made in
// a private folder of their own. Any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <unistd.h>

#include <string>
#include <utility>

namespace kelvra::xr {

// Owns a descriptor: closes it on every way out of the scope that holds it.
class TFd {
 public:
  explicit TFd(int owned = -1) : fd(owned) {}
  ~TFd() {
    if (fd >= 0) ::close(fd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  friend void swap(TFd& a, TFd& b) noexcept { std::swap(a.fd, b.fd); }
  int Get() const { return fd; }
  int Release() {
    const int owned = fd;
    fd = -1;
    return owned;
  }

 private:
  int fd;
};

// Appends "/" when the text does not end with one (an empty text becomes "/").
std::string AddSeparator(const std::string& path);
// Removes one "/" from the end of the text when there is one.
std::string RemoveTrailingSeparator(const std::string& path);
// The part after the last "/" (the whole text when there is none).
std::string FileNamePart(const std::string& path);
// Everything before the last "/" ("" when there is none; "/" for a file in the root).
std::string FolderPart(const std::string& path);
// The path with the extension of its last component replaced by `extension`; a name without an
// extension gets "." + extension appended (a leading dot does not start an extension).
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// open(2) and stat(2) for a path of any length: a path too long for one system call is reached
// through its folders, opened one run of components after another (links followed as open(2)
// follows them). -1 with errno on failure.
int OpenLongPath(const std::string& path, int flags, mode_t mode = 0);
int StatLongPath(const std::string& path, struct stat* st);
// Opens a file named from outside for reading: a regular file only, never waiting on a FIFO.
// The descriptor, or -1 with the reason in *err.
int OpenRegularFileForReading(const std::string& path, std::string* err);

// True when a regular file of at least one byte lies at path.
bool IsFileWithBytes(const std::string& path);
// "-1" missing, "-2" a folder, else the size; for XRGetFileInfo's size mode.
long long FileSizeOrCode(const std::string& path);

// Writes all of bytes to the descriptor, going on after an interrupted or partial write.
bool WriteAll(int fd, const std::string& bytes);

// The whole content of a regular file, opened read-only.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* err);
// Replaces (or creates) path with bytes through a temporary file beside it. The file keeps the
// mode of the file it replaces; a new file gets newFileMode (less the umask).
bool WriteFileReplacing(const std::string& path, const std::string& bytes, mode_t newFileMode,
                        std::string* err);
// Copies source over target (whole, through a temporary file beside the target).
bool CopyFileReplacing(const std::string& source, const std::string& target, mode_t newFileMode,
                       std::string* err);

// Makes a new private folder (mode 0700) in tempFolder named prefix + random letters, and in it a
// copy of source named fileName, created exclusively and written through its descriptor, mode 0700.
// *copyPath receives the copy's path.
bool MakePrivateProgramCopy(const std::string& source, const std::string& tempFolder,
                            const std::string& prefix, const std::string& fileName,
                            std::string* copyPath, std::string* err);
// Removes a copy made by MakePrivateProgramCopy and its folder.
void RemovePrivateProgramCopy(const std::string& copyPath);

// Makes an empty temporary file (mode 0600) in folder named prefix + random letters.
bool MakeTempFile(const std::string& folder, const std::string& prefix, std::string* path,
                  std::string* err);

// The per-user temporary folder: $TMPDIR, else /tmp.
std::string SystemTempFolder();

enum class TRemoveOutcome { kRemoved, kMissing, kRefused, kFailed };

// Removes the file (anything but a folder; a symbolic link itself, never what it points to) or
// the empty folder named by an absolute path, reaching it without following a symbolic link in
// any folder above it. A relative path, a path with "." or ".." components, or a path through a
// symbolic link is refused.
TRemoveOutcome RemoveNamedFile(const std::string& path);
TRemoveOutcome RemoveNamedEmptyFolder(const std::string& path);
// The kind of what lies at path, reached the same way: not a folder, a folder, nothing, or a path
// that cannot be reached without following a symbolic link (or not at all).
enum class TEntryKind { kFile, kFolder, kNone, kUnreachable };
TEntryKind NamedEntryKind(const std::string& path);

// The installation folder as the uninstall log names it and as the file system resolved it when
// the uninstaller started. Paths at or below it are reached through the resolved folder, so that
// links above the installation folder (a home folder reached through a link) are followed, once,
// while below it the named helpers above still never follow one.
struct TXrInstallRoot {
  std::string named;     // without a trailing "/"; "" when there is none
  std::string resolved;  // the same folder with every link resolved; "" when it cannot be
};
TXrInstallRoot ResolveInstallRoot(const std::string& folder);
// The path with the named root at its start replaced by the resolved one (whole components
// only); any other path unchanged.
std::string ThroughInstallRoot(const TXrInstallRoot& root, const std::string& path);

}  // namespace kelvra::xr
