// What a trailer written on Linux records about the original file: its mode bits, the Windows
// attributes a Windows joiner restores (derived the way the file layer derives them), its
// modification time and, where the file system keeps one, its birth time.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "KelvraFileAPI.h"
#include "KelvraPieceV4.h"

namespace kelvra {

namespace {

// Both ReadV4SourceMetadata overloads make a single statx call and pass its result here, where the
// record is built in a local and assigned to the caller's only on success, so a failed read leaves
// it untouched. ApplyV4SourceMetadata then copies a finished record into a trailer body together
// with the flags that tell which fields count.
bool FillFromStatx(const struct statx& sx, std::string_view fileName, TV4SourceMetadata* meta,
                   std::string* err) {
  if (!S_ISREG(sx.stx_mode)) {
    if (err) *err = std::string(fileName) + ": not a regular file";
    return false;
  }
  TV4SourceMetadata m;
  m.fileSize = static_cast<int64_t>(sx.stx_size);
  m.mtime = sx.stx_mtime.tv_sec;
  m.mtimeNs = sx.stx_mtime.tv_nsec;
  if ((sx.stx_mask & STATX_BTIME) != 0) {
    m.hasBirthTime = true;
    m.birthTime = sx.stx_btime.tv_sec;
    m.birthTimeNs = sx.stx_btime.tv_nsec;
  }
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644
  // becomes 0644.
  m.unixMode = sx.stx_mode & 07777u;
  m.winAttributes = kFaArchive;
  // Only the owner's write bit decides, so 0464 is read-only although the group may write.
  if ((sx.stx_mode & S_IWUSR) == 0) m.winAttributes |= kFaReadOnly;
  if (!fileName.empty() && fileName.front() == '.') m.winAttributes |= kFaHidden;
  *meta = m;
  return true;
}

std::string_view LastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool SystemError(std::string_view what, std::string* err) {
  if (err) *err = std::string(what) + ": " + std::system_category().message(errno);
  return false;
}

}  // namespace

bool ReadV4SourceMetadata(int fd, std::string_view fileName, TV4SourceMetadata* meta,
                          std::string* err) {
  struct statx sx {};
  // AT_EMPTY_PATH with an empty path describes the open descriptor itself, so a rename in the
  // meantime does not matter.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return SystemError(fileName, err);
  }
  return FillFromStatx(sx, fileName, meta, err);
}

bool ReadV4SourceMetadata(const std::string& path, TV4SourceMetadata* meta, std::string* err) {
  struct statx sx {};
  // Without flags statx follows a symbolic link: the data are the target's, but the hidden test
  // uses the link's name.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    return SystemError(path, err);
  }
  if (!FillFromStatx(sx, LastComponent(path), meta, err)) {
    if (err) *err = path + ": not a regular file";
    return false;
  }
  return true;
}

void ApplyV4SourceMetadata(const TV4SourceMetadata& meta, TV4Body& body) {
  body.fileSize = meta.fileSize;
  body.mtime = meta.mtime;
  body.mtimeNs = meta.mtimeNs;
  body.birthTime = meta.hasBirthTime ? meta.birthTime : 0;
  body.birthTimeNs = meta.hasBirthTime ? meta.birthTimeNs : 0;
  body.winAttributes = meta.winAttributes;
  body.unixMode = meta.unixMode;
  SetV4Flag(body, kV4FlagHasBirthTime, meta.hasBirthTime);
  SetV4Flag(body, kV4FlagHasUnixMode, true);
  SetV4Flag(body, kV4FlagHasWinAttributes, true);
}

int16_t V4UtcOffsetMinutes(int64_t unixSeconds) {
  const time_t t = static_cast<time_t>(unixSeconds);
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  // tm_gmtoff is in seconds east of UTC: 19800 gives 330 and -12600 gives -210.
  long minutes = local.tm_gmtoff / 60;
  if (minutes > 1440) minutes = 1440;
  if (minutes < -1440) minutes = -1440;
  return static_cast<int16_t>(minutes);
}

}  // namespace kelvra
