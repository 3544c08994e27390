// The join preparation: the checks every front end runs before it hands a join engine to a
// worker, so that an output problem is answered before a single piece is read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "KelvraBridgeParams.h"
#include "KelvraFileAPI.h"
#include "KelvraFormat.h"
#include "KelvraI18n.h"
#include "MorvelCore.h"

namespace kelvra {

namespace {

std::string FileNamePart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder of a path without a trailing "/" ("/" for a file in the root).
std::string FolderPart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string AbsoluteOf(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = ::getcwd(nullptr, 0);
  if (cwd == nullptr) return path;
  std::string whole(cwd);
  std::free(cwd);
  return whole + (whole.ends_with('/') ? "" : "/") + path;
}

// Linux names are bytes: "the same file" is the same inode when the output exists, else the same
// absolute spelling (a case-insensitive file system is caught by the inode test).
bool IsOneOfThePieces(const std::string& dest, const TUniteSetInfo& info) {
  struct stat target;
  const bool exists = ::stat(dest.c_str(), &target) == 0;
  const std::string absolute = AbsoluteOf(dest);
  for (const TUnitePieceInfo& piece : info.pieces) {
    if (piece.path.empty()) continue;
    if (AbsoluteOf(piece.path) == absolute) return true;
    struct stat st;
    if (exists && ::stat(piece.path.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool PrepareUnite(const TUniteStartRequest& req, TMoteurMorvel& engine,
                  const TFreeSpaceFn& freeSpace, int32_t* code, std::string* message,
                  std::string* existingPath, std::string* dest) {
  *code = 0;
  message->clear();
  existingPath->clear();
  dest->clear();
  auto fail = [&](int32_t failCode, std::string text) {
    *code = failCode;
    *message = std::move(text);
    return false;
  };

  engine.firstPiece = req.firstPiece;
  engine.dest = req.dest;
  engine.checksumFile = req.checksum;
  engine.verifyOnly = req.verifyOnly;
  engine.skipBadPieces = req.skipBadPieces;
  engine.restoreMetadata = req.restoreMetadata;
  engine.bufferSize = static_cast<int32_t>(req.bufferSize);
  engine.overwrite = true;  // decided below, before the engine runs

  if (!engine.LoadSet()) return fail(-32010, engine.resultMessage);
  const TUniteSetInfo& info = engine.setInfo;

  if (req.verifyOnly) {
    if (info.checksumKind == kChecksumNone && !info.hasPieceSha256) {
      return fail(-32602, Translate("Invalid params: verifyOnly: this set has no checksum to "
                                    "verify against"));
    }
    return true;
  }

  *dest = engine.OutputPath();
  if (IsOneOfThePieces(*dest, info)) {
    return fail(-32602, Translate("Invalid params: dest is one of the pieces"));
  }
  // What the name holds decides (the file layer's rule, as the engine applies it): a device or
  // FIFO is written in place, with nothing to overwrite and no folder or space to check; the
  // engine refuses a socket, a folder or a block device with its reason; a link leads to the
  // file it names, beside which the temporary goes.
  const TTarget target = ExamineTarget(*dest, true);
  if (target.kind == TTargetKind::Stream || target.kind == TTargetKind::Refused) return true;
  if (LongFileExists(target.path) && !req.overwrite) {
    *existingPath = *dest;
    return fail(-32005, FormatText(Translate("The output file already exists: %s"),
                                   {FileNamePart(*dest)}));
  }
  const std::string folder = FolderPart(target.path);
  if (!FolderAcceptsNewFile(folder)) {
    return fail(-32002, FormatText(Translate("Destination not writable: %s"), {folder}));
  }
  if (info.fileSize >= 1 && freeSpace) {
    const int64_t freeBytes = freeSpace(folder);
    if (freeBytes >= 0 && freeBytes < info.fileSize) {
      return fail(-32003,
                  FormatText(Translate("Not enough space on the destination: %d bytes missing"),
                             {info.fileSize - freeBytes}));
    }
  }
  return true;
}

}  // namespace kelvra
