// Inspection reads the end of a file through one descriptor, so that the size, the V4 trailer and
// the older tags it reports describe one and the same file. Removal inspects a second time through
// the read-write descriptor it is about to shorten and cuts only when both inspections agree: a
// file replaced, grown, shrunk or rewritten in between is left exactly as it is.
#include "KelvraPieceTrailer.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <span>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"

namespace kelvra {

namespace {

std::string PathMessage(const char* text, const std::string& path) {
  return FormatText(Translate(text), {path});
}

void SetError(std::string* err, std::string text) {
  if (err) *err = std::move(text);
}

// The older tags, found as the legacy readers find them: the last 1259 bytes when they start with
// the tag signature, else the last 1255 (the early piece-1 form), else the last 647 (pieces 2 to
// n). tail holds the last min(size, 1259) bytes of the file.
void FindLegacyTag(std::span<const uint8_t> tail, TPieceTrailerInfo* info) {
  const auto tagAtEnd = [&](std::size_t tagSize) {
    return tail.size() >= tagSize && HasLegacyTagSignature(tail.last(tagSize));
  };
  if (tagAtEnd(kLegacyFirstTagSize) || tagAtEnd(kLegacyFirstTagShortSize)) {
    const std::size_t tagSize =
        tagAtEnd(kLegacyFirstTagSize) ? kLegacyFirstTagSize : kLegacyFirstTagShortSize;
    std::ranges::copy(tail.last(tagSize), info->firstTag.begin());
    info->kind = kTrailerKindFirst;
    info->trailerSize = static_cast<int32_t>(tagSize);
  } else if (tagAtEnd(kLegacyOtherTagSize)) {
    std::ranges::copy(tail.last(kLegacyOtherTagSize), info->otherTag.begin());
    info->kind = kTrailerKindOther;
    info->trailerSize = static_cast<int32_t>(kLegacyOtherTagSize);
  }
}

// Fills *info from an open file. I/O failures propagate as the stream's exceptions.
void InspectStream(TStream& stream, TPieceTrailerInfo* info) {
  *info = TPieceTrailerInfo{};
  info->size = stream.Size();

  int64_t bodyLength = 0;
  bool found = false;
  std::string v4Error;
  if (ReadV4Trailer(stream, &info->body, &bodyLength, &found, &v4Error)) {
    info->isV4 = true;
    info->kind = info->body.pieceIndex == 1 ? kTrailerKindFirst : kTrailerKindOther;
    // The reader accepted bodyLength only within the file and at most kV4MaxBodyLength.
    info->trailerSize = static_cast<int32_t>(bodyLength + static_cast<int64_t>(kV4LocatorSize));
    return;
  }
  info->body = TV4Body{};
  if (found) {
    // A damaged body is never taken for an older tag: its bytes are not to be trusted.
    info->damaged = true;
    info->error = v4Error;
    return;
  }

  const int64_t tailSize = std::min<int64_t>(info->size, kLegacyFirstTagSize);
  std::vector<uint8_t> tail(static_cast<std::size_t>(tailSize));
  if (tailSize > 0) {
    stream.Seek(info->size - tailSize, TSeekOrigin::Begin);
    stream.ReadBuffer(tail.data(), tail.size());
  }
  FindLegacyTag(tail, info);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::string TrailerKindText(uint32_t kind) {
  switch (kind) {
    case kTrailerKindFirst: return "first";
    case kTrailerKindOther: return "other";
    default: return "none";
  }
}

bool InspectPieceTrailer(const std::string& path, TPieceTrailerInfo* info, std::string* err) {
  *info = TPieceTrailerInfo{};
  SetError(err, "");
  if (path.empty() || !LongFileExists(path)) {
    SetError(err, PathMessage("The file does not exist: %s", path));
    return false;
  }
  try {
    // Read-only and regular files only: a FIFO or a device is refused, never waited on.
    TKVFileStream stream(path, kFmOpenRead | kFmShareDenyNone);
    InspectStream(stream, info);
    return true;
  } catch (const std::exception&) {
    // An end that could not be read is no proof that the file has no metadata.
    *info = TPieceTrailerInfo{};
    SetError(err, PathMessage("The file cannot be read: %s", path));
    return false;
  }
}

bool RemovePieceTrailer(const std::string& path, int64_t* removed, int64_t* newSize,
                        TRemoveTrailerError* errorKind, std::string* err) {
  *removed = 0;
  *newSize = -1;
  *errorKind = TRemoveTrailerError::None;
  SetError(err, "");

  TPieceTrailerInfo inspected;
  if (!InspectPieceTrailer(path, &inspected, err)) {
    *errorKind = TRemoveTrailerError::NotInspected;
    return false;
  }
  if (inspected.kind == kTrailerKindNone) {
    *errorKind = TRemoveTrailerError::NoTags;
    SetError(err, PathMessage("This file has no Kelvra tags to remove: %s", path));
    return false;
  }

  const auto fail = [&](std::string text) {
    *errorKind = TRemoveTrailerError::NotShortened;
    SetError(err, std::move(text));
    return false;
  };
  const int64_t target = inspected.size - inspected.trailerSize;  // >= 0: the trailer lies inside
  bool cut = false;
  try {
    // The shortening is a write through the name the caller gave: a link there is refused rather
    // than followed, and the descriptor opened next must be the regular file seen here.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
      return fail(PathMessage("The file changed while it was being inspected: %s", path));
    }
    if (S_ISLNK(named.st_mode)) {
      return fail(PathMessage(
          "The file is a symbolic link; remove the tags from the file it points to: %s", path));
    }
    if (!S_ISREG(named.st_mode)) {
      return fail(PathMessage("The file changed while it was being inspected: %s", path));
    }

    TKVFileStream stream(path, kFmOpenReadWrite | kFmShareDenyWrite);
    struct stat opened {};
    if (::fstat(stream.Handle(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
        !SameFile(named, opened)) {
      return fail(PathMessage("The file changed while it was being inspected: %s", path));
    }
    // What is cut is what this descriptor shows now, byte for byte the metadata inspected.
    TPieceTrailerInfo current;
    InspectStream(stream, &current);
    if (current != inspected) {
      return fail(PathMessage("The file changed while it was being inspected: %s", path));
    }
    stream.SetSize(target);
    cut = true;
    *newSize = stream.Size();
  } catch (const std::exception& e) {
    return fail(cut ? PathMessage("The file could not be truncated: %s", path) : e.what());
  }

  if (*newSize != target) {
    return fail(PathMessage("The file could not be truncated: %s", path));
  }
  *removed = inspected.trailerSize;
  return true;
}

}  // namespace kelvra
