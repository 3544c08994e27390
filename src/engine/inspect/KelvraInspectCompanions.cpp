// The companion readers of set inspection: the SHA-256 manifest (sha256sum form) and the CRC
// file (filename/size/crc32 lines), and the search for a manifest next to a set's pieces.
#include <algorithm>
#include <exception>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraIni.h"
#include "KelvraInspect.h"
#include "KelvraInspectInternal.h"

namespace kelvra {

namespace {

constexpr std::size_t kHashDigits = 64;
constexpr std::size_t kMaxManifestCandidates = 20;  // found by listing the folder
constexpr std::string_view kManifestExt = ".sha256";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// A decimal number, optionally signed; false when it is none or does not fit 64 bits.
bool ParseDecimal(std::string_view text, int64_t* value) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const int64_t digit = c - '0';
    if (__builtin_mul_overflow(v, int64_t{10}, &v) ||
        __builtin_add_overflow(v, negative ? -digit : digit, &v)) {
      return false;
    }
  }
  *value = v;
  return true;
}

// Hexadecimal digits whose value fits 32 bits.
bool ParseHex32(std::string_view text, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (!IsHexDigit(c)) return false;
    v = v << 4 | static_cast<uint64_t>(HexValue(c));
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<uint32_t>(v);
  return true;
}

// The key under which the index keeps a listed name.
std::string ManifestKey(std::string_view name) {
  if (name.substr(0, 2) == "./") name.remove_prefix(2);
  return AsciiLower(name);
}

// The "*.sha256" files of the folder (extension in any case), in name order, at most the first
// kMaxManifestCandidates of that order. A listing has no order of its own on Linux.
std::vector<std::string> ListedManifests(const std::string& folder) {
  std::vector<std::string> names;
  TSearchRec rec;
  for (int rc = LongFindFirst(inspect_detail::JoinPath(folder, "*"), kFaAnyFile & ~kFaDirectory,
                              rec);
       rc == 0; rc = LongFindNext(rec)) {
    if (EndsWithNoCase(rec.name, kManifestExt)) names.push_back(rec.name);
  }
  LongFindClose(rec);
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxManifestCandidates) names.resize(kMaxManifestCandidates);
  return names;
}

}  // namespace

bool ReadManifest(const std::string& path, std::vector<std::string>* names,
                  std::vector<std::string>* hashes) {
  names->clear();
  hashes->clear();
  std::string text;
  if (ReadSmallFile(path, kMaxCompanionBytes, &text) != 0) return false;
  std::string_view body = text;
  if (body.substr(0, kUtf8Bom.size()) == kUtf8Bom) body.remove_prefix(kUtf8Bom.size());
  for (std::string_view line : SplitTextLines(body)) {
    if (line.size() < kHashDigits + 3) continue;
    if (!std::all_of(line.begin(), line.begin() + kHashDigits, IsHexDigit)) continue;
    if (line[kHashDigits] != ' ' || (line[kHashDigits + 1] != ' ' && line[kHashDigits + 1] != '*')) {
      continue;
    }
    names->emplace_back(line.substr(kHashDigits + 2));
    hashes->push_back(AsciiLower(line.substr(0, kHashDigits)));
  }
  return !names->empty();
}

int IndexOfManifestName(const std::vector<std::string>& names, std::string_view name) {
  const std::string wanted = AsciiLower(name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ManifestKey(names[i]) == wanted) return static_cast<int>(i);
  }
  return -1;
}

TManifestIndex::TManifestIndex(const std::vector<std::string>& names) {
  firstIndex.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    firstIndex.emplace(ManifestKey(names[i]), static_cast<int>(i));  // keeps the first
  }
}

int TManifestIndex::Find(std::string_view name) const {
  const auto it = firstIndex.find(AsciiLower(name));
  return it == firstIndex.end() ? -1 : it->second;
}

std::string CleanManifestName(std::string_view name) {
  if (name.substr(0, 2) == "./") name.remove_prefix(2);
  if (name == "." || name == "..") return std::string();
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || c == '/' || c == '\\') return std::string();
  }
  return std::string(name);
}

void LoadManifest(TUniteSetInfo& info, const std::string& setName) {
  if (info.pieces.empty()) return;
  // Under the names the split side wrote first, then the plain output name, the set's base name,
  // and whatever manifests lie in the folder.
  std::vector<std::string> candidates;
  auto addFile = [&](const std::string& name) {
    if (!IsPlainFileName(name)) return;
    const std::string path = inspect_detail::JoinPath(info.folder, name);
    if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) {
      candidates.push_back(path);
    }
  };
  auto addName = [&](const std::string& base) {
    if (!base.empty()) addFile(base + std::string(kManifestExt));
  };
  addName(info.storedName);
  addName(info.originalName);
  addName(setName);

  std::vector<std::string> names;
  std::vector<std::string> hashes;
  std::string found;
  auto tryFrom = [&](std::size_t first) {
    for (std::size_t i = first; i < candidates.size() && found.empty(); ++i) {
      if (ReadManifest(candidates[i], &names, &hashes) &&
          IndexOfManifestName(names, info.pieces[0].name) >= 0) {
        found = candidates[i];
      }
    }
  };
  tryFrom(0);
  if (found.empty()) {
    // The folder is listed only when the names the set itself suggests gave nothing.
    const std::size_t named = candidates.size();
    for (const std::string& name : ListedManifests(info.folder)) addFile(name);
    tryFrom(named);
  }
  if (found.empty()) return;

  const TManifestIndex index(names);
  info.hasPieceSha256 = true;
  info.manifest = found;
  // Read through the const list: a missing piece gets a record of its own only for a hash.
  const TUnitePieces& pieces = info.pieces;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const TUnitePieceInfo piece = pieces[i];
    const int at = index.Find(piece.name);
    if (at >= 0) {
      info.pieces[i].sha256 = hashes[static_cast<std::size_t>(at)];
    } else if (!piece.sha256.empty()) {
      info.pieces[i].sha256.clear();
    }
  }

  int originalAt = -1;
  if (info.format == kSetFormatRaw) {
    // A raw set has no metadata: the manifest says what the original was called.
    const std::string manifestName = inspect_detail::FileNameOf(found);
    std::string name =
        CleanManifestName(manifestName.substr(0, manifestName.size() - kManifestExt.size()));
    originalAt = name.empty() ? -1 : index.Find(name);
    if (originalAt < 0) {
      std::unordered_set<std::string> pieceKeys;
      for (const TUnitePieceInfo& piece : info.pieces) pieceKeys.insert(ManifestKey(piece.name));
      name.clear();
      for (std::size_t i = names.size(); i-- > 0;) {
        if (pieceKeys.count(ManifestKey(names[i])) == 0) {
          originalAt = static_cast<int>(i);
          name = CleanManifestName(names[i]);
          break;
        }
      }
    }
    if (!name.empty()) SetOriginalName(info, name, Translate("the .sha256 file"), info.originalName);
    info.checksumKind = kChecksumManifest;
    info.crc32 = 0;
  } else {
    originalAt = info.storedName.empty() ? -1 : index.Find(info.storedName);
    if (originalAt < 0) originalAt = index.Find(info.originalName);
  }
  info.sha256 = originalAt >= 0 ? hashes[static_cast<std::size_t>(originalAt)] : std::string();
}

bool ReadCrcFile(const std::string& path, std::string* name, int64_t* size, uint32_t* crc) {
  name->clear();
  *size = -1;
  *crc = 0;
  std::string text;
  if (ReadSmallFile(path, kMaxCompanionBytes, &text) != 0) return false;
  bool hasCrc = false;
  for (std::string_view line : SplitTextLines(text)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = AsciiLower(TrimAsciiBlanks(line.substr(0, eq)));
    const std::string_view value = TrimAsciiBlanks(line.substr(eq + 1));
    if (key == "filename") {
      *name = std::string(value);
    } else if (key == "size") {
      if (!ParseDecimal(value, size)) *size = -1;
    } else if (key == "crc32") {
      std::string_view digits = value;
      if (!digits.empty() && digits[0] == '$') digits.remove_prefix(1);
      uint32_t v = 0;
      hasCrc = ParseHex32(digits, &v);
      *crc = hasCrc ? v : 0;
    }
  }
  return hasCrc;
}

}  // namespace kelvra
