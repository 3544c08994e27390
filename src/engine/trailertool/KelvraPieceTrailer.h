// The piece metadata at the end of one file: which kind a file carries (a V4 trailer, a 2.x/3.x
// tag of piece 1 or of another piece, or none), and its removal in place, which leaves the file
// with everything before the metadata (a V4 piece keeps its prefix, data and suffix). Only the end
// of a file is looked at: 1.x headers at the start of pieces are neither reported nor removed.
//
// Files are opened through the file layer: regular files only, a FIFO or device is never opened
// for reading nor waited on. Removal shortens a file only by a trailer it has just validated
// through the very descriptor it shortens, and only while the file still has the inspected size;
// a symbolic link is never followed for the write. Messages are translated. Stateless; any thread
// may call.
#pragma once

#include <cstdint>
#include <string>

#include "KelvraLegacy.h"
#include "KelvraPieceV4.h"

namespace kelvra {

inline constexpr uint32_t kTrailerKindNone = 0;
inline constexpr uint32_t kTrailerKindFirst = 1;  // metadata of piece 1
inline constexpr uint32_t kTrailerKindOther = 2;  // metadata of another piece

// What the end of one file carries. A plain value.
struct TPieceTrailerInfo {
  uint32_t kind = kTrailerKindNone;
  int64_t size = 0;         // of the file, when inspected
  int32_t trailerSize = 0;  // bytes of metadata at the end: V4 body length + 32, 1259, 1255 or
                            // 647; 0 when kind is none
  bool isV4 = false;
  TV4Body body;             // with isV4
  // The file ends with a V4 locator whose body is damaged (kind none): the reader's text in error.
  bool damaged = false;
  std::string error;
  TLegacyFirstTagBytes firstTag{};  // a 2.x/3.x piece-1 tag; a 1255-byte tag is followed by zeros
  TLegacyOtherTagBytes otherTag{};  // a 2.x/3.x tag of pieces 2 to n

  bool operator==(const TPieceTrailerInfo&) const = default;
};

// "first" for kTrailerKindFirst, "other" for kTrailerKindOther, "none" otherwise.
std::string TrailerKindText(uint32_t kind);

// Reads the end of the file at path (links followed). false with "The file does not exist: %s"
// when no file is there, or "The file cannot be read: %s" when it cannot be opened or read (also a
// FIFO, a device, a folder's entry that is no regular file). A file without metadata, or whose V4
// body is damaged, is a success with kind none.
bool InspectPieceTrailer(const std::string& path, TPieceTrailerInfo* info, std::string* err);

// Why RemovePieceTrailer failed; the values are pinned (the bridge and the MCP server map them).
enum class TRemoveTrailerError : int32_t {
  None = 0,
  NotInspected = 1,  // InspectPieceTrailer failed; its text stands
  NoTags = 2,        // kind none, including a damaged V4 body
  NotShortened = 3,  // the file changed, is a symbolic link, or could not be opened or shortened
};

// Cuts the metadata off the end of the file at path. true with *removed (the trailer's bytes) and
// *newSize (the size read back afterwards). false with the kind and a translated text; nothing
// was cut then, unless the text is "The file could not be truncated: %s" (the size read back
// after cutting is not the one asked for, *newSize tells it, or could not be read back, -1).
bool RemovePieceTrailer(const std::string& path, int64_t* removed, int64_t* newSize,
                        TRemoveTrailerError* errorKind, std::string* err);

}  // namespace kelvra
