// The destination check: before a split, what the destination folder already holds, that is
// pieces of the planned set that would be overwritten, other files that look like pieces of some
// set, and temporary pieces left over from an interrupted run. The front ends show it and the
// command line asks its overwrite question from it.
//
// The check only reads, and its cost is bounded whatever the folder holds: at most 5000 files
// beyond the expected names are looked at, at most 500 of them are opened, and no FIFO or device
// is ever opened. Stateless; any thread may call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KelvraSplitRequest.h"

namespace kelvra {

// What CheckDestination found. A plain record.
struct TDestCheck {
  std::vector<std::string> existing;  // selected pieces of the planned set that exist, first 20
  int32_t existingCount = 0;          // all of them
  int32_t otherPieces = 0;            // other files that look like pieces
  std::string otherExample;           // the first of them in sorted order
  int32_t leftovers = 0;              // files ending in ".kvpart"
  std::string leftoverExample;        // the first of them
};

// Budgets of one check.
constexpr std::size_t kDestCheckExistingNames = 20;
constexpr int32_t kDestCheckExamineBudget = 5000;
constexpr int32_t kDestCheckOpenBudget = 500;
constexpr uint32_t kDestCheckMaxExpected = 1000000;

// source: the file to split (only its name counts); mask: the piece name mask; pieceCount: the
// planned count, below 1 when unknown; selection: the pieces that will be written (empty: all).
// A blank or missing destination folder gives the empty record.
void CheckDestination(const std::string& source, const std::string& destFolder,
                      const std::string& mask, int64_t pieceCount, TDestCheck* check,
                      const TPieceSelection& selection);

// The names of the non-folder entries of the folder, sorted without regard to ASCII case (ties
// by bytes); empty when it cannot be listed.
std::vector<std::string> ListFolderFiles(const std::string& folder);

// Whether a file of the folder looks like a piece: the ".kvd" extension (any case) or a name of
// a raw numbered run answer at once; otherwise, while fewer than 500 files were opened (opened
// counts them), a regular file of at least 32 bytes is opened and is a piece when it ends with a
// V4 trailer or, above 646 bytes, with a 2.x/3.x tag. Unreadable files are no pieces.
bool LooksLikePiece(const std::string& folder, const std::string& name, int32_t& opened);

}  // namespace kelvra
