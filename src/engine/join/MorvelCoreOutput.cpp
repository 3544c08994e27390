// The join engine's output side: which paths may become the output, the original's metadata
// given back to the rebuilt file, the stream over a borrowed descriptor, and the path helpers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "KelvraI18n.h"
#include "KelvraLegacy.h"
#include "MorvelCore.h"
#include "MorvelCoreInternal.h"

namespace kelvra {

namespace join_detail {

std::string Tr(const char* msgid, std::initializer_list<TFormatArg> args) {
  return FormatText(Translate(msgid), args);
}

std::string ErrorText(const std::exception& e) {
  if (const auto* se = dynamic_cast<const std::system_error*>(&e)) return se->code().message();
  return e.what();
}

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  return slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
}

std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder == "/" ? std::string() : folder;
  path += '/';
  path += name;
  return path;
}

namespace {

// "." and ".." resolved as text in an absolute path.
std::string LexicalPath(const std::string& absolute) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < absolute.size()) {
    const std::size_t slash = absolute.find('/', i);
    const std::size_t end = slash == std::string::npos ? absolute.size() : slash;
    const std::string_view part(absolute.data() + i, end - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

std::string CanonicalFolder(const std::string& folder) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : LexicalPath(folder);
}

}  // namespace

std::string CanonicalPath(const std::string& path) {
  const std::string absolute = LexicalPath(AbsolutePath(path));
  return JoinPath(CanonicalFolder(FolderOf(absolute)), FileNameOf(absolute));
}

bool SameFileOrPath(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return CanonicalPath(a) == CanonicalPath(b);
}

namespace {

// The file a link at path resolves to, when it lies inside the link's own folder (or below it);
// empty when it leads elsewhere or does not resolve.
std::string LinkTargetInsideFolder(const std::string& path) {
  const std::string absolute = LexicalPath(AbsolutePath(path));
  std::unique_ptr<char, decltype(&std::free)> target(::realpath(absolute.c_str(), nullptr),
                                                     &std::free);
  std::unique_ptr<char, decltype(&std::free)> folder(
      ::realpath(FolderOf(absolute).c_str(), nullptr), &std::free);
  if (!target || !folder) return std::string();
  std::string inside(folder.get());
  if (inside != "/") inside += '/';
  const std::string resolved(target.get());
  return resolved.starts_with(inside) && resolved.size() > inside.size() ? resolved
                                                                         : std::string();
}

}  // namespace

bool LinkLeavesFolder(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  // A dangling link is a missing piece, which the callers find for themselves.
  if (::stat(path.c_str(), &st) != 0) return false;
  return LinkTargetInsideFolder(path).empty();
}

bool OpenedWhereNamed(int fd, const std::string& path) {
  struct stat opened;
  struct stat named;
  if (::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0) return false;
  if (S_ISLNK(named.st_mode)) {
    const std::string target = LinkTargetInsideFolder(path);
    if (target.empty() || ::lstat(target.c_str(), &named) != 0) return false;
  }
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace join_detail

using join_detail::FileNameOf;
using join_detail::FolderOf;
using join_detail::JoinPath;

// Names are bytes here: a path that differs from a piece's only in letter case is another file,
// unless the file system says it is the same one (identity catches that on FAT and the like).
bool TMoteurMorvel::IsOneOfThePieces(const std::string& path) const {
  struct stat target;
  const bool exists = ::stat(path.c_str(), &target) == 0;
  const std::string canonical = join_detail::CanonicalPath(path);
  const std::string absolute = AbsolutePath(path);
  std::map<std::string, std::string> canonicalFolders;  // pieces share few folders
  for (const TUnitePieceInfo& piece : setInfo.pieces) {
    if (piece.path.empty()) continue;
    if (AbsolutePath(piece.path) == absolute) return true;
    const std::string folder = FolderOf(AbsolutePath(piece.path));
    auto at = canonicalFolders.find(folder);
    if (at == canonicalFolders.end()) {
      at = canonicalFolders.emplace(folder, FolderOf(join_detail::CanonicalPath(piece.path))).first;
    }
    if (JoinPath(at->second, FileNameOf(piece.path)) == canonical) return true;
    struct stat st;
    if (exists && ::stat(piece.path.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

namespace {

// Gives a regular file a modification time and permission bits through a descriptor opened
// without following a link, so that a link put in the output's place meanwhile is never used to
// change another file. Failures are ignored: the data is what counts.
void ApplyMetadata(const std::string& path, const timespec* mtime, int mode, bool readOnly) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (mode < 0 && readOnly) mode = static_cast<int>(st.st_mode & 07777 & ~mode_t{0222});
    SetOpenFileDateAndMode(fd, path, mtime, mode);
  }
  ::close(fd);
}

}  // namespace

void TMoteurMorvel::RestoreMetadata(const std::string& path) {
  if (!restoreMetadata) return;
  if (setInfo.format != kSetFormatKelvra && setInfo.format != kSetFormatKelvra18) return;
  timespec mtime{};
  bool hasTime = false;
  int mode = -1;
  bool readOnly = false;
  if (setInfo.isV4Set) {
    const TV4Body& body = setInfo.firstBody;
    // Birth time cannot be set on Linux.
    if (body.mtime != 0 && V4TimeInRange(body.mtime, body.mtimeNs)) {
      mtime.tv_sec = static_cast<time_t>(body.mtime);
      mtime.tv_nsec = static_cast<long>(body.mtimeNs);
      hasTime = true;
    }
    if (HasV4Flag(body, kV4FlagHasUnixMode)) {
      // Never setuid, setgid or sticky: those are not the rebuilder's to grant.
      mode = static_cast<int>(body.unixMode & 0777);
    } else if (HasV4Flag(body, kV4FlagHasWinAttributes)) {
      readOnly = (body.winAttributes & kFaReadOnly) != 0;
    }
  } else {
    int64_t seconds = 0;
    if (setInfo.fileDosTime > 0 && DosDateTimeToUnix(setInfo.fileDosTime, &seconds)) {
      mtime.tv_sec = static_cast<time_t>(seconds);
      hasTime = true;
    }
    if (setInfo.attributes > 0) readOnly = ((setInfo.attributes & ~kFaDirectory) & kFaReadOnly) != 0;
  }
  ApplyMetadata(path, hasTime ? &mtime : nullptr, mode, readOnly);
}

// ---- TUniteFdOutput ---------------------------------------------------------------------------

std::unique_ptr<TUniteFdOutput> TUniteFdOutput::Owning(int ownedFd, std::string name,
                                                       std::function<bool()> stopRequested) {
  auto stream =
      std::make_unique<TUniteFdOutput>(ownedFd, std::move(name), std::move(stopRequested));
  stream->owned = true;
  return stream;
}

TUniteFdOutput::~TUniteFdOutput() {
  if (owned && fd >= 0) ::close(fd);
}

std::size_t TUniteFdOutput::Read(void*, std::size_t) {
  throw std::system_error(ESPIPE, std::generic_category(), "Unable to read " + fileName);
}

void TUniteFdOutput::Write(const void* buffer, std::size_t count) {
  if (const int err = writer.Write(buffer, count)) {
    throw std::system_error(err, std::generic_category(), "Unable to write " + fileName);
  }
}

int64_t TUniteFdOutput::Seek(int64_t, TSeekOrigin) {
  throw std::system_error(ESPIPE, std::generic_category(), "Unable to seek in " + fileName);
}

int64_t TUniteFdOutput::Size() {
  throw std::system_error(ESPIPE, std::generic_category(), "Unable to size " + fileName);
}

void TUniteFdOutput::SetSize(int64_t) {
  throw std::system_error(ESPIPE, std::generic_category(), "Unable to size " + fileName);
}

}  // namespace kelvra
