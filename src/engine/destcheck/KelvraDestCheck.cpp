// CheckDestination: the expected-name walk, then a bounded look at every other file.
#include "KelvraDestCheck.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "KelvraAscii.h"
#include "KelvraCoreNames.h"
#include "KelvraFileAPI.h"
#include "KelvraLegacy.h"
#include "KelvraPieceV4.h"

namespace kelvra {

namespace {

constexpr std::string_view kPieceExtension = ".kvd";
constexpr std::string_view kLeftoverExtension = ".kvpart";
constexpr int64_t kMinTrailerFileSize = 32;      // a V4 locator
constexpr int64_t kMinLegacyTagFileSize = 647;   // a 2.x/3.x tag of another piece


// Without regard to ASCII case; names equal that way keep a fixed order by their bytes.
bool LessNoCase(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLowerChar(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLowerChar(b[i]));
    if (x != y) return x < y;
  }
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// The extension from the last dot, compared without regard to ASCII case.
bool HasExtension(std::string_view name, std::string_view ext) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.size() - dot != ext.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    if (AsciiLowerChar(name[dot + i]) != ext[i]) return false;
  }
  return true;
}

// The folder as a full path without a trailing "/" (links are not followed).
std::string FullFolderPath(std::string path) {
  if (path[0] != '/') {
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    path = (cwd ? std::string(cwd.get()) : std::string()) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool IsBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= ' '; });
}

// The numbered-name test over one folder. A run of n files answers for all of its members at
// once; asking each member in turn would walk the whole run n times.
class TNumberedNames {
 public:
  explicit TNumberedNames(const std::string& dir) : folder(dir) {}

  bool Contains(const std::string& name) {
    if (known.count(name) != 0) return true;
    TNumberedRun run;
    bool found = FindNumberedRun(folder, name, 2, std::string(), &run);
    const std::size_t dot = name.rfind('.');
    if (!found && dot != std::string::npos) {
      found = FindNumberedRun(folder, name.substr(0, dot), 1, name.substr(dot), &run);
    }
    if (found) known.insert(run.names.begin(), run.names.end());
    return found;
  }

 private:
  const std::string& folder;
  std::unordered_set<std::string> known;
};

bool LooksLikePieceIn(const std::string& folder, const std::string& name, int32_t& opened,
                      TNumberedNames& numbered) {
  if (HasExtension(name, kPieceExtension) || numbered.Contains(name)) return true;
  if (opened >= kDestCheckOpenBudget) return false;
  const std::string path = folder + "/" + name;
  // A FIFO or device has no size here and is never opened.
  const int64_t size = LongFileSize(path);
  if (size < kMinTrailerFileSize) return false;
  ++opened;
  TV4Body body;
  int64_t bodyLength = 0;
  bool found = false;
  if (ReadV4Trailer(path, &body, &bodyLength, &found, nullptr) || found) return true;
  if (size < kMinLegacyTagFileSize) return false;
  TLegacyFirstTagBytes first;
  int32_t tagSize = 0;
  TLegacyOtherTagBytes other;
  return ReadLegacyFirstTag(path, size, &first, &tagSize) ||
         ReadLegacyOtherTag(path, size, &other);
}

}  // namespace

std::vector<std::string> ListFolderFiles(const std::string& folder) {
  std::vector<std::string> names;
  TSearchRec rec;
  for (int rc = LongFindFirst(folder + "/*", kFaAnyFile & ~kFaDirectory, rec); rc == 0;
       rc = LongFindNext(rec)) {
    names.push_back(rec.name);
  }
  LongFindClose(rec);
  std::sort(names.begin(), names.end(), LessNoCase);
  return names;
}

bool LooksLikePiece(const std::string& folder, const std::string& name, int32_t& opened) {
  TNumberedNames numbered(folder);
  return LooksLikePieceIn(folder, name, opened, numbered);
}

void CheckDestination(const std::string& source, const std::string& destFolder,
                      const std::string& mask, int64_t pieceCount, TDestCheck* check,
                      const TPieceSelection& selection) {
  *check = TDestCheck{};
  if (IsBlank(destFolder)) return;
  const std::string folder = FullFolderPath(destFolder);
  if (!LongDirectoryExists(folder)) return;
  const std::string sourceName = source.empty() ? std::string() : SourceNameOf(source);
  const bool numbered = MaskHasNumber(mask);

  const std::vector<std::string> files = ListFolderFiles(folder);
  if (files.empty()) return;
  // Names are bytes on Linux: membership is exact, only the listing's order ignores case.
  const std::unordered_set<std::string> present(files.begin(), files.end());

  std::unordered_set<std::string> expected;
  const uint32_t firstSelected = FirstSelectedPiece(selection);
  for (uint32_t n = 1; (pieceCount < 1 || n <= pieceCount) && n <= kDestCheckMaxExpected; ++n) {
    std::string name = ExpandPieceName(mask, sourceName, n);
    if (present.count(name) != 0) {
      if (IsPieceSelected(selection, n)) {
        ++check->existingCount;
        if (check->existing.size() < kDestCheckExistingNames) check->existing.push_back(name);
      }
    } else if (pieceCount < 1 && n >= firstSelected) {
      expected.insert(std::move(name));
      break;
    }
    expected.insert(std::move(name));
    if (!numbered) break;
  }

  int32_t examined = 0;
  int32_t opened = 0;
  TNumberedNames numberedNames(folder);
  for (const std::string& name : files) {
    // Once the budget is spent the scan ends: later leftovers are not counted either.
    if (examined >= kDestCheckExamineBudget) break;
    if (expected.count(name) != 0) continue;
    if (HasExtension(name, kLeftoverExtension)) {
      if (check->leftovers++ == 0) check->leftoverExample = name;
      continue;
    }
    ++examined;
    if (LooksLikePieceIn(folder, name, opened, numberedNames)) {
      if (check->otherPieces++ == 0) check->otherExample = name;
    }
  }
}

}  // namespace kelvra
