#include "KelvraCliClash.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KelvraCoreNames.h"
#include "KelvraFolderKey.h"
#include "KelvraI18n.h"

namespace kelvra {
namespace {

int64_t ProbeCount(const TPlannedSet& set) {
  if (!MaskHasNumber(set.pieceNameMask)) return 1;  // every piece has the same name
  return std::clamp<int64_t>(set.plannedPieces, 1, kMaxClashProbePieces);
}

}  // namespace

bool FindPieceNameClash(std::span<const TPlannedSet> sets, std::size_t& first,
                        std::size_t& second) {
  std::vector<TFolderKey> keys;
  keys.reserve(sets.size());
  for (const TPlannedSet& set : sets) keys.push_back(FolderKeyOf(set.dest));

  bool found = false;
  // Sets are grouped by folder; within a folder every piece name remembers the first set that
  // writes it, so a pair is found in one pass over the names.
  std::vector<bool> done(sets.size(), false);
  for (std::size_t g = 0; g < sets.size(); ++g) {
    if (done[g]) continue;
    std::unordered_map<std::string, std::size_t> owner;
    for (std::size_t i = g; i < sets.size(); ++i) {
      if (done[i] || !SameFolderKey(keys[i], keys[g])) continue;
      done[i] = true;
      const int64_t count = ProbeCount(sets[i]);
      for (int64_t n = 1; n <= count; ++n) {
        const auto [it, inserted] = owner.emplace(
            FolderNameKey(keys[i], ExpandPieceName(sets[i].pieceNameMask, sets[i].sourceName,
                                                   static_cast<uint64_t>(n))),
            i);
        if (inserted || it->second == i) continue;
        // Keep the pair that comes first in plan order.
        const std::pair<std::size_t, std::size_t> pair{it->second, i};
        if (!found || pair < std::make_pair(first, second)) {
          first = pair.first;
          second = pair.second;
          found = true;
        }
      }
    }
  }
  return found;
}

std::string PieceNameClashMessage(const TPlannedSet& first, const TPlannedSet& second) {
  return FormatText(
      Translate("%s and %s would write pieces of the same names in %s: nothing was split; give "
                "each source its own destination"),
      {first.source, second.source, first.dest});
}

}  // namespace kelvra
