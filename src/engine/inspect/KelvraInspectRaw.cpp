// The raw-set half of the inspection: the set laid out around a run of numbered names, and the
// test that tells a piece of a Kelvra set (its metadata looked at whatever the values in it)
// from a plain file, or from a part of one piece cut by a plain splitter.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraInspect.h"
#include "KelvraInspectInternal.h"

namespace kelvra::inspect_detail {

namespace {

// The template is translated before the arguments go in, so the lookup key stays the constant
// msgid whatever names a message carries.
std::string Tr(const char* msgid, std::initializer_list<TFormatArg> args) {
  return FormatText(Translate(msgid), args);
}

}  // namespace

// Failure is sticky: a -1 result fed back in as dataBytes gives -1 again, so IsOnePieceCutPlainly
// can sum a whole set and compare once at the end.
int64_t AnnouncedBytes(int64_t dataBytes, int64_t metadataBytes) {
  int64_t sum = 0;
  return dataBytes < 0 || metadataBytes < 0 || __builtin_add_overflow(dataBytes, metadataBytes, &sum)
             ? -1
             : sum;
}

bool FindRunAround(const std::string& folder, const std::string& name, TNumberedRun* run) {
  // A single final digit is no counter here, so "clip7.mp3" is not taken as counter 3; the second
  // attempt looks at "clip7" with ".mp3" as the suffix.
  if (FindNumberedRun(folder, name, 2, std::string(), run)) return true;
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos &&
         FindNumberedRun(folder, name.substr(0, dot), 1, name.substr(dot), run);
}

// Works outwards from the given run, first backwards and then forwards, and only afterwards
// flattens the runs into members. The limit is tested before each search, so the last run added
// may carry the count past kMaxSetPieces.
std::vector<TRawMember> LayOutRawSet(const std::string& folder, const TNumberedRun& run,
                                     std::vector<std::string>* warnings) {
  // The runs in order, each with the names missing before it.
  std::vector<std::pair<std::vector<std::string>, TNumberedRun>> parts;
  std::size_t count = run.paths.size();
  std::vector<std::string> gap;
  TNumberedRun beyond;
  TNumberedRun head = run;
  while (count < kMaxSetPieces && FindRunBeforeGap(folder, head, &gap, &beyond)) {
    count += gap.size() + beyond.paths.size();
    // The gap lies between beyond and head, so it is stored with head, the later of the two.
    parts.emplace_back(gap, std::move(head));
    head = std::move(beyond);
  }
  // The earliest run has no gap before it. That empty list also keeps parts[i - 1] below from
  // being evaluated for i = 0.
  parts.emplace_back(std::vector<std::string>(), std::move(head));
  std::reverse(parts.begin(), parts.end());
  TNumberedRun tail = parts.back().second;
  while (count < kMaxSetPieces && FindRunAfterGap(folder, tail, &gap, &beyond)) {
    count += gap.size() + beyond.paths.size();
    // Copied before beyond is moved into parts, because the next search starts from tail.
    tail = beyond;
    parts.emplace_back(gap, std::move(beyond));
  }

  std::vector<TRawMember> members;
  auto addMissing = [&](const std::string& missing) {
    members.push_back({missing, JoinPath(folder, missing), std::string(), false});
  };
  const TNumberedRun& first = parts.front().second;
  // Just one place is added, however far the first counter is from the start: a set starting at
  // 003 gets 002 and not 001, so a member's place can differ from the number in its name.
  if (!IsFirstCounter(first.firstCounter, first.digits)) {
    const auto before = StepCounter(first.firstCounter, first.digits, first.fixedWidth, -1);
    if (before) {
      const std::string missing = first.prefix + *before + first.suffix;
      addMissing(missing);
      warnings->push_back(Tr("The pieces start at %s: %s is missing before it",
                             {first.names.front(), missing}));
    }
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& [missingNames, part] = parts[i];
    if (!missingNames.empty()) {
      warnings->push_back(Tr("The pieces stop at %s: %s is missing but %s exists after it",
                             {parts[i - 1].second.names.back(), missingNames.front(),
                              part.names.front()}));
      for (const std::string& missing : missingNames) addMissing(missing);
    }
    for (std::size_t k = 0; k < part.paths.size(); ++k) {
      members.push_back({part.names[k], part.paths[k], part.counters[k], true});
    }
  }
  return members;
}

bool IsOnePieceCutPlainly(const std::vector<TRawMember>& members, std::size_t atIndex,
                          int64_t announcedBytes) {
  if (announcedBytes <= 0) return false;
  int64_t total = 0;
  for (const TRawMember& member : members) {
    // A missing place counts as -1, so a set with gaps is never taken for one cut piece.
    const int64_t size = member.present ? LongFileSize(member.path) : -1;
    if (size <= 0) return false;
    total = AnnouncedBytes(total, size);
  }
  const int64_t own = LongFileSize(members[atIndex].path);
  // Announced 1000 with members of 400, 400 and 200 is a cut piece; a lone member of 1000 is a
  // complete piece, which the second condition rules out.
  return total == announcedBytes && own < announcedBytes;
}

// Tries the formats in a fixed order, V4 first, and returns at the first whose number fits.
// Metadata that proves to belong to one piece cut plainly does not end the search; the remaining
// formats are still tried.
int64_t KelvraPieceNumberOf(const std::vector<TRawMember>& members, std::size_t i, bool digits) {
  const TRawMember& member = members[i];
  const int64_t size = LongFileSize(member.path);
  if (size < 0) return 0;  // cannot be read: never opened
  const auto place = static_cast<int64_t>(i + 1);
  const int64_t carried = CounterNumber(member.counter, digits);
  // Either number will do, because the two diverge when the layout does not begin at 1: with 002
  // missing and 003 present, 003 has place 2 but carries 3.
  auto fits = [&](int64_t k) { return k > 0 && (k == place || k == carried); };
  const bool last = i + 1 == members.size();

  const uint32_t index = ReadV4TrailerPieceIndex(member.path);
  if (index != 0 && fits(index)) {
    TV4Body body;
    int64_t bodyLength = 0;
    bool found = false;
    int64_t need = 0;
    // Any failure here leaves cut false, so a piece whose trailer gives a fitting index is still
    // reported when its body cannot be read.
    const bool cut = last && ReadPieceV4(member.path, &body, &bodyLength, &found, nullptr) &&
                     V4PieceNeededBytes(body, bodyLength, &need) &&
                     IsOnePieceCutPlainly(members, i, need);
    if (!cut) return index;
  }

  TLegacyFirstTagBytes firstBytes{};
  int32_t firstSize = 0;
  TLegacyFirstTag first;
  // This tag is accepted only for piece 1, so the place or the name must say 1. A damaged
  // dataBytes makes AnnouncedBytes return -1, which rules out a cut, and the piece is still
  // recognised.
  if (fits(1) && ReadLegacyFirstTag(member.path, size, &firstBytes, &firstSize) &&
      DecodeLegacyFirstTag(std::span<const uint8_t>(firstBytes.data(),
                                                    static_cast<std::size_t>(firstSize)),
                           &first, nullptr) &&
      !(last && IsOnePieceCutPlainly(members, i, AnnouncedBytes(first.dataBytes, firstSize)))) {
    return -1;
  }
  TLegacyOtherTagBytes otherBytes{};
  TLegacyOtherTag other;
  if (ReadLegacyOtherTag(member.path, size, &otherBytes) &&
      DecodeLegacyOtherTag(otherBytes, &other, nullptr) && fits(other.pieceNumber) &&
      !(last && IsOnePieceCutPlainly(
                    members, i,
                    AnnouncedBytes(other.dataBytes, static_cast<int64_t>(kLegacyOtherTagSize))))) {
    return -static_cast<int64_t>(other.pieceNumber);
  }
  THeader1xFirstBytes headerBytes{};
  THeader1xFirst header;
  // A header sits at the front of a piece, so after a plain cut it is in the first member; hence i
  // == 0 here where the tags test last.
  if (fits(1) && ReadHeader1xFirst(member.path, size, &headerBytes) &&
      DecodeHeader1xFirst(headerBytes, &header, nullptr) &&
      !(i == 0 && IsOnePieceCutPlainly(
                      members, i,
                      AnnouncedBytes(header.dataBytes, static_cast<int64_t>(kHeader1xFirstSize))))) {
    return -1;
  }
  THeader1xOtherBytes otherHeaderBytes{};
  THeader1xOther otherHeader;
  if (ReadHeader1xOther(member.path, size, &otherHeaderBytes) &&
      DecodeHeader1xOther(otherHeaderBytes, &otherHeader, nullptr)) {
    // Widened before the magnitude is taken, so that even the lowest 32-bit value can be negated.
    const int64_t n = std::llabs(static_cast<int64_t>(otherHeader.pieceNumber));
    if (fits(n) && !(i == 0 && IsOnePieceCutPlainly(
                                   members, i,
                                   AnnouncedBytes(otherHeader.dataBytes,
                                                 static_cast<int64_t>(kHeader1xOtherSize))))) {
      return -n;
    }
  }
  return 0;
}

}  // namespace kelvra::inspect_detail
