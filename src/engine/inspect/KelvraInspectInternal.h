// Small path and text helpers shared by the inspection sources; not part of the module's
// interface.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraAscii.h"
#include "KelvraLegacy.h"

namespace kelvra::inspect_detail {

// folder + "/" + name; folder "" stands for the root.
inline std::string JoinPath(const std::string& folder, std::string_view name) {
  std::string path = folder;
  path += '/';
  path += name;
  return path;
}

// What follows the last "/".
inline std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What precedes the last "/" ("" for a file in the root).
inline std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// ---- Raw sets (KelvraInspectRaw.cpp) ---------------------------------------------------------

// A place in a raw set: a name of the run, or a name where a piece is known to be missing (before
// a run that does not start at the first counter of its kind, or in a gap of the set).
struct TRawMember {
  std::string name;
  std::string path;
  std::string counter;   // "" for a missing place
  bool present = false;  // a name of the run (it may still be no regular file)
};

// The bytes a piece must hold for its metadata's promises (its data and the metadata's own
// bytes); -1 for a negative count or a sum that does not fit (damaged metadata).
int64_t AnnouncedBytes(int64_t dataBytes, int64_t metadataBytes);
// The run of numbered names around a file name: a counter at the end of the name (two digits at
// least), else before its extension (the extension as the suffix).
bool FindRunAround(const std::string& folder, const std::string& name, TNumberedRun* run);
// The set around a run: the runs before and after it across gaps of up to four names (a piece
// may be given from either side of a gap), the missing names of each gap in their places, and
// the piece known to be missing before the first run when its counter is not the first of its
// kind. One warning per place where pieces are missing.
std::vector<TRawMember> LayOutRawSet(const std::string& folder, const TNumberedRun& run,
                                     std::vector<std::string>* warnings);
// Whether the whole set is one piece of another set cut by a plain splitter: every place holds a
// non-empty regular file, the piece's metadata lies in the member at atIndex (the last one for
// a trailer or tag, the first for a 1.x header), and the members end to end are exactly the
// bytes that metadata announces, more than that member alone holds. Such a set is joined as raw
// data: the result is that piece.
bool IsOnePieceCutPlainly(const std::vector<TRawMember>& members, std::size_t atIndex,
                          int64_t announcedBytes);
// The number of the Kelvra piece that members[i] is (a regular file, looked at without regard to
// the values its metadata holds) when that number is its place in the set or the number its
// name carries: > 0 for a V4 piece, < 0 (the number negated) for a piece of an older set, 0 when
// it is no such piece (or only a part of one piece cut plainly). Never opens anything but a
// regular file.
int64_t KelvraPieceNumberOf(const std::vector<TRawMember>& members, std::size_t i, bool digits);

}  // namespace kelvra::inspect_detail
