#include "KelvraCliClash.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <utility>
#include <vector>

#include "KelvraCoreNames.h"
#include "KelvraI18n.h"

namespace kelvra {
namespace {

// How a folder is recognised: by identity when it exists, else by its resolved path (the
// existing part resolved, links included; the rest normalised).
struct TFolderKey {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
  bool operator==(const TFolderKey&) const = default;
};

TFolderKey KeyOf(const std::string& folder) {
  TFolderKey key;
  const std::string f = folder.empty() ? std::string(".") : folder;
  struct stat st {};
  if (::stat(f.c_str(), &st) == 0) {
    key.exists = true;
    key.dev = st.st_dev;
    key.ino = st.st_ino;
    return key;
  }
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(f, ec);
  if (ec) p = std::filesystem::absolute(f, ec).lexically_normal();
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  key.path = std::move(text);
  return key;
}

int64_t ProbeCount(const TPlannedSet& set) {
  if (!MaskHasNumber(set.pieceNameMask)) return 1;  // every piece has the same name
  return std::clamp<int64_t>(set.plannedPieces, 1, kMaxClashProbePieces);
}

}  // namespace

bool FindPieceNameClash(std::span<const TPlannedSet> sets, std::size_t& first,
                        std::size_t& second) {
  std::vector<TFolderKey> keys;
  keys.reserve(sets.size());
  for (const TPlannedSet& set : sets) keys.push_back(KeyOf(set.dest));

  bool found = false;
  // Sets are grouped by folder; within a folder every piece name remembers the first set that
  // writes it, so a pair is found in one pass over the names.
  std::vector<bool> done(sets.size(), false);
  for (std::size_t g = 0; g < sets.size(); ++g) {
    if (done[g]) continue;
    std::unordered_map<std::string, std::size_t> owner;
    for (std::size_t i = g; i < sets.size(); ++i) {
      if (done[i] || !(keys[i] == keys[g])) continue;
      done[i] = true;
      const int64_t count = ProbeCount(sets[i]);
      for (int64_t n = 1; n <= count; ++n) {
        const auto [it, inserted] = owner.emplace(
            ExpandPieceName(sets[i].pieceNameMask, sets[i].sourceName, static_cast<uint64_t>(n)),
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
