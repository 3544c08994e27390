// Piece names on the join side: the name of piece n from the set's mask, and piece 1 found from
// another piece whose name carries its number.
#include <cinttypes>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "KelvraCoreNames.h"
#include "KelvraFileAPI.h"
#include "KelvraLegacy.h"

namespace kelvra {

namespace {

// Bytes taken by up to count UTF-8 characters from pos.
std::size_t Utf8CharsLength(std::string_view s, std::size_t pos, int count) {
  std::size_t end = pos;
  for (int k = 0; k < count && end < s.size(); ++k) {
    ++end;
    while (end < s.size() && (static_cast<uint8_t>(s[end]) & 0xC0) == 0x80) ++end;
  }
  return end - pos;
}

// The older versions' "{ofw}": the extension (from the last dot, a leading dot included) is
// looked for from the start of the name and four characters are cut where it first occurs, which
// is right for extensions of up to three letters only. Their pieces carry the names this gave.
std::string OlderNameWithoutExtension(const std::string& name, std::string* extension) {
  const std::size_t dot = name.rfind('.');
  *extension = dot == std::string::npos ? std::string() : name.substr(dot);
  if (extension->empty()) return name;
  std::string stem = name;
  const std::size_t at = stem.find(*extension);
  stem.erase(at, Utf8CharsLength(stem, at, 4));
  return stem;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string PaddedNumber(int64_t number) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3" PRId64, number);
  return text;
}

}  // namespace

std::string StoredNameOf(std::string_view originalName, bool modern) {
  std::string_view name = originalName;
  const std::size_t cut = modern ? name.rfind('/') : name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  if (name == "." || name == "..") return std::string();
  return std::string(name);
}

std::string PieceNameFromMask(std::string_view mask, int64_t number, std::string_view originalName,
                              bool modern) {
  const std::string name = StoredNameOf(originalName, modern);
  if (modern && number >= 0) {
    return ExpandPieceName(mask, name, static_cast<uint64_t>(number));
  }
  std::string extension;
  const std::string stem = modern ? NameWithoutExtension(name)
                                  : OlderNameWithoutExtension(name, &extension);
  if (modern) extension = NameExtension(name);
  const TMaskValue values[] = {
      {kMaskNumber, std::to_string(number)},
      {kMaskOriginalName, name},
      {kMaskOriginalStem, stem},
      {kMaskOriginalExt, extension},
      {kMaskPaddedNumber, PaddedNumber(number)},
  };
  return ReplaceMaskPlaceholders(mask, values);
}

std::vector<std::string> Piece1NameCandidates(std::string_view name, int64_t number) {
  std::vector<std::string> candidates;
  if (number < 1) return candidates;
  const std::pair<std::string, std::string_view> rules[] = {
      {PaddedNumber(number), "001"},
      {std::to_string(number), "1"},
  };
  for (const auto& [written, replacement] : rules) {
    const std::size_t at = name.rfind(written);
    if (at == std::string_view::npos) continue;
    std::string candidate(name);
    candidate.replace(at, written.size(), replacement);
    if (candidate != name && IsPlainFileName(candidate) &&
        (candidates.empty() || candidates.back() != candidate)) {
      candidates.push_back(candidate);
    }
  }
  return candidates;
}

std::string FindV4Piece1ByNumber(const std::string& piecePath, int64_t number,
                                 const TV4SetId& setId) {
  const std::string folder = FolderOf(piecePath);
  for (const std::string& name : Piece1NameCandidates(SourceNameOf(piecePath), number)) {
    const std::string path = folder + name;
    TV4Body body;
    int64_t bodyLength = 0;
    bool found = false;
    if (ReadV4Trailer(path, &body, &bodyLength, &found, nullptr) && SameSetId(body.id, setId) &&
        body.pieceIndex == 1) {
      return path;
    }
  }
  return std::string();
}

std::string FindLegacyPiece1(const std::string& piecePath, int64_t number, TLegacyFormat format) {
  const std::string folder = FolderOf(piecePath);
  for (const std::string& name : Piece1NameCandidates(SourceNameOf(piecePath), number)) {
    const std::string path = folder + name;
    const int64_t size = LongFileSize(path);
    bool isPiece1 = false;
    if (format == TLegacyFormat::Tags23) {
      TLegacyFirstTagBytes tag;
      int32_t tagSize = 0;
      isPiece1 = ReadLegacyFirstTag(path, size, &tag, &tagSize);
    } else {
      THeader1xFirstBytes header;
      isPiece1 = ReadHeader1xFirst(path, size, &header);
    }
    if (isPiece1) return path;
  }
  return std::string();
}

}  // namespace kelvra
