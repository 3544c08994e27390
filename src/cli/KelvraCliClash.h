// Several sources split in one run must never write pieces of the same names into one folder:
// with "-y" the second set would silently replace the first, with "--empty-dest" the second
// would delete it. The run checks the whole plan with FindPieceNameClash before it splits
// anything, and refuses it (kExitInvalidSettings) with PieceNameClashMessage.
//
// Stateless; any thread may call. Touches the file system only to stat the folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvra {

// One source as the run will split it.
struct TPlannedSet {
  std::string source;         // the path, for the message
  std::string dest;           // the destination folder it writes to
  std::string pieceNameMask;  // the mask in force for it
  std::string sourceName;     // the name standing for the source in piece names
  int64_t plannedPieces = 0;  // pieces it will write when known; 0 = unknown (piece 1 only)
};

// Pieces compared per set when the planned count is larger.
constexpr int64_t kMaxClashProbePieces = 100000;

// True when two sets would write a piece of the same name into the same folder (compared by what
// the folders will be, FolderKeyOf, whether they exist yet or not); first and second receive
// their indexes (first < second), the earliest such pair in plan order. Names compare as the
// folder's file system compares them: as bytes, or without regard to ASCII case on FAT.
// With unknown counts only the first pieces are compared: equal masks and names then always
// give equal first pieces, which covers the usual clashes (two sources with one stem, or one
// name from different folders), while numbers of different lengths that happen to meet (a
// stem "x1" against "x" with "{ofw}{num}") need the counts.
bool FindPieceNameClash(std::span<const TPlannedSet> sets, std::size_t& first,
                        std::size_t& second);

// "%s and %s would write pieces of the same names in %s ...", translated.
std::string PieceNameClashMessage(const TPlannedSet& first, const TPlannedSet& second);

}  // namespace kelvra
