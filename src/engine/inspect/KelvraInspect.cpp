// InspectSet: the order of attempts (V4 trailer, 2.x/3.x tags, 1.x headers, numbered names), the
// search for piece 1, the piece list, and the small helpers around the set information.
#include "KelvraInspect.h"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraInspectInternal.h"
#include "KelvraSiblings.h"

namespace kelvra {

namespace {

using inspect_detail::AnnouncedBytes;
using inspect_detail::FileNameOf;
using inspect_detail::FolderOf;
using inspect_detail::FindRunAround;
using inspect_detail::IsOnePieceCutPlainly;
using inspect_detail::JoinPath;
using inspect_detail::KelvraPieceNumberOf;
using inspect_detail::LayOutRawSet;
using inspect_detail::TRawMember;

// Both fallbacks are handed to the sanitising functions with the stored text; the raw path also
// takes this name when a run has neither a usable prefix nor a suffix.
constexpr std::string_view kFallbackName = "united";
constexpr std::string_view kFallbackMask = "disk{num}.kvd";
// Inspecting another piece of the set (piece 1 of a 1.x set, the V4 piece of a raw-looking run)
// happens once; a file that changes under us must not make it go round.
constexpr int kMaxRedirects = 2;

// The template is translated before the arguments go in, so the catalogue is searched for the
// constant msgid and not for a text with a path in it.
std::string Tr(const char* msgid, std::initializer_list<TFormatArg> args) {
  return FormatText(Translate(msgid), args);
}

// fileSize + 1 >= pieceCount, with the sum checked: at most one empty piece per byte, plus one.
bool CountFitsSize(int64_t fileSize, uint32_t pieceCount) {
  // A file of 0 bytes allows 1 piece and one of 10 bytes allows 11. A negative size is refused,
  // and so is the largest int64_t, whose sum would overflow.
  int64_t limit = 0;
  return fileSize >= 0 && !__builtin_add_overflow(fileSize, int64_t{1}, &limit) &&
         limit >= static_cast<int64_t>(pieceCount);
}

// The name of piece number by the set's naming (see PieceNameOf).
std::string PieceNameBy(const std::string& mask, const std::string& storedName,
                        const std::string& originalName, int64_t number, bool modern) {
  // The stored name comes first because the pieces on disk were named after it. If the result is
  // not a plain file name, the name is built again from originalName, which for sets with metadata
  // has been through SanitizeOutputName.
  const std::string& base = storedName.empty() ? originalName : storedName;
  std::string name = PieceNameFromMask(mask, number, base, modern);
  if (!IsPlainFileName(name)) name = PieceNameFromMask(mask, number, originalName, modern);
  return name;
}

// A piece that is not there keeps only its place: a forged count of a million pieces must not
// make a million records.
void FillPieces(TUniteSetInfo& info, const std::string& firstPath, bool modern) {
  info.pieces.clear();
  // The rule holds copies of the naming fields, so it stays valid when info is copied, moved or
  // changed later. It must be set after clear(), which drops the rule.
  info.pieces.SetPathRule([folder = info.folder, mask = info.mask, stored = info.storedName,
                           original = info.originalName, modern](uint32_t number) {
    return JoinPath(folder, PieceNameBy(mask, stored, original, number, modern));
  });
  // Piece 1 is recorded under the path where it was really found, which need not match the mask;
  // the loop therefore starts at 2.
  AddPieceInfo(info.pieces, 1, firstPath);
  for (uint32_t i = 2; i <= info.pieceCount; ++i) {
    TUnitePieceInfo piece;
    piece.path = JoinPath(info.folder, PieceNameOf(info, i, modern));
    piece.size = FileSizeOrMinusOne(piece.path);
    if (piece.size < 0) {
      info.pieces.PushMissing();
      continue;
    }
    piece.number = i;
    piece.name = FileNameOf(piece.path);
    piece.exists = true;
    info.pieces.push_back(std::move(piece));
  }
}

// TryV4 may call this twice: first with the body of the given piece, whose id, mask and names are
// needed to search for piece 1, and then with the body of piece 1, which replaces these values.
void FillSetInfoFromV4(TUniteSetInfo& info, const TV4Body& body, const std::string& source) {
  info.isV4Set = true;
  info.firstBody = body;
  info.setId = body.id;
  info.label = body.setLabel;
  info.hasSetMetadata = true;
  info.title = body.title;
  info.author = body.author;
  info.description = body.description;
  info.id = SetIdToText(body.id);
  info.version = 4;
  // SetOriginalName and SetPieceMask append warnings, so those of an earlier call are dropped
  // here; otherwise a changed name would be reported twice.
  info.warnings.clear();
  info.storedName = StoredNameOf(body.originalName, true);
  SetOriginalName(info, body.originalName, source, kFallbackName);
  SetPieceMask(info, body.mask, source, kFallbackMask);
  info.hasSplitDate = body.splitTime != 0;
  info.splitDate = info.hasSplitDate ? UnixToDateTimeAt(body.splitTime, body.utcOffsetMinutes)
                                     : TLocalDateTime{};
  info.fileSize = body.fileSize;
  info.pieceCount = body.pieceCount;
  info.spanned = HasV4Flag(body, kV4FlagSpanned);
  info.pieceCountGuessed = false;
  info.checksumKind = kChecksumKelvra;
  info.crc32 = 0;
  info.fileSha256 =
      HasV4Flag(body, kV4FlagHasFileSha256) ? Sha256BytesToHex(body.fileSha256) : std::string();
  info.fileDosTime = UnixToDosDateTime(body.mtime);
  info.attributes = HasV4Flag(body, kV4FlagHasWinAttributes) ? body.winAttributes : 0;
  info.hasCreationTime = HasV4Flag(body, kV4FlagHasBirthTime);
  info.creationDosTime = info.hasCreationTime ? UnixToDosDateTime(body.birthTime) : 0;
}

// The wall clock of an OLE Automation date (days since 1899-12-30; before it the whole part
// counts back and the fraction still runs forward from midnight), to the nearest millisecond
// and then whole seconds. No time zone enters: the date is already local.
bool OleToLocalDateTime(double ole, TLocalDateTime* dt) {
  constexpr double kMinDays = -657434.0;  // 0100-01-01
  constexpr double kEndDays = 2958466.0;  // 10000-01-01
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused
  // as well.
  if (!(ole >= kMinDays && ole < kEndDays)) return false;
  const double whole = std::trunc(ole);
  const auto ms = static_cast<int64_t>(std::llround(std::fabs(ole - whole) * 86400000.0));
  constexpr int64_t kOleEpochDays = -25569;  // 1899-12-30 from 1970-01-01
  // 25569.5 gives 1970-01-01 12:00:00, and -1.25 gives 1899-12-29 06:00:00, because the fraction
  // is added even when the day is negative. A fraction that rounds up to 86400000 ms carries into
  // the next day.
  const int64_t wall = (static_cast<int64_t>(whole) + kOleEpochDays) * 86400 + ms / 1000;
  *dt = UnixToDateTimeAt(wall, 0);
  return true;
}

// Serves both the 2.x/3.x tags and the 1.x headers, which their callers first bring into the
// common TLegacySetFields. It does not clear the warnings, as it runs once on an info that Run has
// just reset.
void FillSetInfoFromLegacy(TUniteSetInfo& info, const TLegacySetFields& f,
                           const std::string& source) {
  info.hasSetMetadata = true;
  info.title = f.title;
  info.author = f.author;
  info.description = f.description;
  info.id = f.id;
  // A date outside the convertible range counts as no date, and the set is still accepted.
  info.hasSplitDate = f.hasSplitDate && OleToLocalDateTime(f.splitDateOle, &info.splitDate);
  if (!info.hasSplitDate) info.splitDate = TLocalDateTime{};
  info.version = f.version;
  info.fileSize = f.fileSize;
  info.pieceCount = f.pieceCount;
  info.fileDosTime = f.fileDosTime;
  info.attributes = f.attributes;
  info.checksumKind = f.checksumKind;
  info.crc32 = f.crc32;
  info.hasCreationTime = f.hasCreationTime;
  info.creationDosTime = f.creationDosTime;
  info.storedName = StoredNameOf(f.originalName, false);
  SetOriginalName(info, f.originalName, source, kFallbackName);
  SetPieceMask(info, f.mask, source, kFallbackMask);
}

// One inspection; depth counts the redirections to another piece of the set.
class TInspection {
 public:
  TInspection(TUniteSetInfo& setInfo, std::string* errText, int redirects)
      : info(setInfo), err(errText), depth(redirects) {}

  bool Run(const std::string& givenPath);

 private:
  bool Fail(std::string text) {
    if (err) *err = std::move(text);
    return false;
  }
  // Sets the format back to unknown, since callers may already have stored a recognised one, but
  // leaves the other fields of info as they are.
  bool Damaged(std::string text) {
    info.format = kSetFormatUnknown;
    return Fail(std::move(text));
  }
  // Starts afresh with the other piece in the same info and err, so the nested result replaces all
  // that this inspection had stored. Inspections at depth 0 and 1 may redirect; one at depth 2
  // fails instead.
  bool Redirect(const std::string& otherPath) {
    if (depth >= kMaxRedirects) {
      return Fail(Tr("The piece cannot be read: %s", {path}));
    }
    info = TUniteSetInfo{};
    return TInspection(info, err, depth + 1).Run(otherPath);
  }

  // An attempt sets decided once the file belongs to its format, whether it then succeeds or
  // fails, and its return value counts only in that case. While decided stays false it must leave
  // info untouched, because the next attempt continues with the same info.
  bool TryV4(bool* decided);
  bool TryLegacyTags(bool* decided);
  bool TryHeaders1x(bool* decided);
  bool TryRaw();
  // Whether the given file is a part of one piece cut by a plain splitter: alone it is shorter
  // than its metadata announces, and the run it ends (metadataAtEnd) or starts is exactly that.
  bool IsPartOfOnePieceCut(int64_t announcedBytes, bool metadataAtEnd) const;
  void CountPiecesV4(uint32_t given);
  bool IsV4PieceOfSet(const std::string& candidate, uint32_t index, TV4Body* body) const;

  TUniteSetInfo& info;
  std::string* err;
  const int depth;
  std::string path;  // absolute
  std::string name;
  int64_t size = -1;
};

bool TInspection::Run(const std::string& givenPath) {
  info = TUniteSetInfo{};
  if (err) err->clear();
  path = AbsolutePath(givenPath);
  size = FileSizeOrMinusOne(path);
  // A size of -1 covers a missing path as well as one that is no regular file or cannot be opened;
  // the existence test picks the message.
  if (size < 0) {
    if (!LongFileExists(path)) return Fail(Tr("The piece does not exist: %s", {path}));
    return Fail(Tr("The piece cannot be read: %s", {path}));
  }
  // Folder and name must be set before the attempts, since the test for a plainly cut piece looks
  // for neighbours of the file with them.
  info.folder = FolderOf(path);
  name = FileNameOf(path);

  bool decided = false;
  bool ok = TryV4(&decided);
  if (decided) return ok;
  ok = TryLegacyTags(&decided);
  if (decided) return ok;
  ok = TryHeaders1x(&decided);
  if (decided) return ok;
  return TryRaw();
}

// Compares with info.setId, so FillSetInfoFromV4 must have run before. The body is overwritten
// even when the answer is false. No error text is asked for: an unreadable candidate is simply not
// the piece.
bool TInspection::IsV4PieceOfSet(const std::string& candidate, uint32_t index,
                                 TV4Body* body) const {
  int64_t bodyLength = 0;
  bool found = false;
  return ReadPieceV4(candidate, body, &bodyLength, &found, nullptr) &&
         SameSetId(body->id, info.setId) && body->pieceIndex == index;
}

// Used when the metadata gives no piece count. It looks for the pieces by name and prefers the
// largest count that one of them states, then the number of the piece flagged as last, and only
// then a guess from the highest number found.
void TInspection::CountPiecesV4(uint32_t given) {
  uint32_t highest = 0;
  uint32_t largestCount = 0;
  uint32_t lastPiece = 0;
  for (uint32_t i = 1; i <= kMaxSetPieces; ++i) {
    TV4Body body;
    if (IsV4PieceOfSet(JoinPath(info.folder, PieceNameOf(info, i, true)), i, &body)) {
      highest = i;
      if (body.pieceCount > largestCount) largestCount = body.pieceCount;
      if (HasV4Flag(body, kV4FlagLastPiece)) {
        lastPiece = i;
        break;
      }
    } else if (i > given) {
      break;
    }
  }
  if (largestCount != 0) {
    info.pieceCount = largestCount;
  } else if (lastPiece != 0) {
    info.pieceCount = lastPiece;
  } else {
    info.pieceCount = highest > given ? highest : given;
    info.pieceCountGuessed = true;
  }
}

bool TInspection::TryV4(bool* decided) {
  TV4Body body;
  int64_t bodyLength = 0;
  bool found = false;
  std::string readerText;
  if (!ReadPieceV4(path, &body, &bodyLength, &found, &readerText)) {
    // A trailer that is there but cannot be read settles the matter as damage; without this the
    // file would go on to the other formats and might be taken for raw data.
    if (found) {
      *decided = true;
      return Fail(Tr("The metadata of the piece is damaged: %s (%s)", {path, readerText}));
    }
    return false;
  }
  // The last part of one piece cut by a plain splitter ends with the piece's trailer, but alone
  // it is too short to be that piece: the parts are a raw set.
  int64_t need = 0;
  if (V4PieceNeededBytes(body, bodyLength, &need) && IsPartOfOnePieceCut(need, true)) return false;
  *decided = true;
  info.format = kSetFormatKelvra;
  // Checked before the searches below, because CountPiecesV4 walks through all the numbers up to
  // the given one.
  if (body.pieceIndex > kMaxSetPieces) {
    return Damaged(Tr("The metadata of piece 1 is damaged: %s", {path}));
  }
  const std::string piece1Source = Translate("the metadata of piece 1");
  FillSetInfoFromV4(info, body,
                    body.pieceIndex == 1 ? piece1Source : Tr("the metadata of %s", {name}));

  std::string firstPiece = path;
  if (body.pieceIndex != 1) {
    firstPiece = JoinPath(info.folder, PieceNameOf(info, 1, true));
    TV4Body first;
    std::string piece1;
    if (IsV4PieceOfSet(firstPiece, 1, &first)) {
      piece1 = firstPiece;
    } else {
      // The name from the mask did not lead to piece 1, as happens when the files were renamed, so
      // it is sought by number. The candidate is checked again, which also loads its body into
      // first.
      piece1 = FindV4Piece1ByNumber(path, body.pieceIndex, body.id);
      if (!piece1.empty() && !IsV4PieceOfSet(piece1, 1, &first)) piece1.clear();
    }
    // When no piece 1 is found, the set information stays that of the given piece and firstPiece
    // keeps the name expected from the mask, so the set can still be listed with piece 1 missing.
    if (!piece1.empty()) {
      firstPiece = piece1;
      FillSetInfoFromV4(info, first, piece1Source);
    }
  }
  info.firstPiece = firstPiece;
  // Comes after the switch to piece 1, so that its count is used if it has one and the search goes
  // by its mask and names.
  if (info.pieceCount == 0) CountPiecesV4(body.pieceIndex);

  // Piece 1 starts the file and no piece's data reaches past its end; the decoder has already
  // made sure that offset + pieceSize does not overflow.
  const TV4Body& fb = info.firstBody;
  // firstBody may belong to another piece when piece 1 is missing, so offset 0 is demanded of
  // piece 1 only. In a file of 1000 bytes, 100 bytes at offset 900 fit and 101 do not.
  const bool firstFits = fb.pieceSize >= 0 && fb.pieceSize <= info.fileSize &&
                         fb.offset + fb.pieceSize <= info.fileSize &&
                         (fb.pieceIndex != 1 || fb.offset == 0);
  // A guessed count comes from files found on disk and not from the metadata, so it need not agree
  // with the file size; the upper limit holds for it too.
  const bool usable = (info.pieceCount != 0 || info.pieceCountGuessed) && info.fileSize >= 0 &&
                      (info.pieceCountGuessed || CountFitsSize(info.fileSize, info.pieceCount)) &&
                      firstFits && info.pieceCount <= kMaxSetPieces;
  if (!usable) return Damaged(Tr("The metadata of piece 1 is damaged: %s", {info.firstPiece}));
  FillPieces(info, info.firstPiece, true);
  LoadManifest(info, SetBaseName(FileNameOf(info.firstPiece)));
  return true;
}

// A first tag marks the given file as piece 1. Otherwise the tag of a later piece gives its
// number, with which piece 1 is looked up, and the set information is then read from that file.
bool TInspection::TryLegacyTags(bool* decided) {
  TLegacyFirstTagBytes tagBytes{};
  int32_t tagSize = 0;
  std::string piece1 = path;
  int64_t piece1Size = size;
  if (!ReadLegacyFirstTag(path, size, &tagBytes, &tagSize)) {
    TLegacyOtherTagBytes otherBytes{};
    TLegacyOtherTag other;
    if (!ReadLegacyOtherTag(path, size, &otherBytes) ||
        !DecodeLegacyOtherTag(otherBytes, &other, nullptr) ||
        IsPartOfOnePieceCut(AnnouncedBytes(other.dataBytes, kLegacyOtherTagSize), true)) {
      return false;
    }
    *decided = true;
    piece1 = FindLegacyPiece1(path, other.pieceNumber, TLegacyFormat::Tags23);
    // An empty path gives -1 here, so a failed search needs no branch of its own before the test
    // below.
    piece1Size = FileSizeOrMinusOne(piece1);
    if (piece1.empty() || !ReadLegacyFirstTag(piece1, piece1Size, &tagBytes, &tagSize)) {
      return Fail(Tr("select piece 1: %s is piece %d of the set \"%s\"",
                     {name, other.pieceNumber, DecodeLegacyString(other.originalName)}));
    }
  }
  TLegacyFirstTag tag;
  const std::span<const uint8_t> stored(tagBytes.data(), static_cast<std::size_t>(tagSize));
  const bool decoded = DecodeLegacyFirstTag(stored, &tag, nullptr);
  // The cut test applies only when the given file itself holds the first tag; on the way through a
  // later piece, that piece's own tag has already been tested.
  if (decoded && piece1 == path &&
      IsPartOfOnePieceCut(AnnouncedBytes(tag.dataBytes, tagSize), true)) {
    return false;
  }
  *decided = true;
  if (!decoded) {
    return Damaged(Tr("The metadata of piece 1 is damaged: %s", {piece1}));
  }
  info.format = kSetFormatKelvra;
  info.legacyTag = tagBytes;
  info.legacyTagSize = tagSize;
  // The folder follows piece 1, because FillPieces builds the paths of all the other pieces from
  // it.
  info.folder = FolderOf(piece1);
  FillSetInfoFromLegacy(info, LegacySetFieldsFromTag(tag), Translate("the metadata of piece 1"));
  info.firstPiece = piece1;
  const bool usable = info.pieceCount != 0 && LegacyFirstPieceHoldsData(piece1Size, tag) &&
                      CountFitsSize(info.fileSize, info.pieceCount) &&
                      info.pieceCount <= kMaxSetPieces;
  if (!usable) return Damaged(Tr("The metadata of piece 1 is damaged: %s", {piece1}));
  FillPieces(info, piece1, false);
  LoadManifest(info, SetBaseName(FileNameOf(piece1)));
  return true;
}

// In this format the metadata stands at the start of a piece, so the cut test is made with
// metadataAtEnd false: only the first file of a plainly cut run can carry it.
bool TInspection::TryHeaders1x(bool* decided) {
  THeader1xFirstBytes headerBytes{};
  if (ReadHeader1xFirst(path, size, &headerBytes)) {
    THeader1xFirst header;
    const bool decoded = DecodeHeader1xFirst(headerBytes, &header, nullptr);
    if (decoded && IsPartOfOnePieceCut(AnnouncedBytes(header.dataBytes, kHeader1xFirstSize),
                                       false)) {
      return false;
    }
    *decided = true;
    if (!decoded) {
      return Damaged(Tr("The header of piece 1 is damaged: %s", {path}));
    }
    info.format = kSetFormatKelvra18;
    info.header1x = headerBytes;
    FillSetInfoFromLegacy(info, LegacySetFieldsFromHeader1x(header),
                          Translate("the header of piece 1"));
    info.firstPiece = path;
    const bool usable = info.pieceCount != 0 && header.dataBytes >= 0 &&
                        CountFitsSize(info.fileSize, info.pieceCount) &&
                        info.pieceCount <= kMaxSetPieces;
    if (!usable) return Damaged(Tr("The header of piece 1 is damaged: %s", {path}));
    FillPieces(info, path, false);
    LoadManifest(info, SetBaseName(name));
    return true;
  }
  THeader1xOtherBytes otherBytes{};
  THeader1xOther other;
  if (!ReadHeader1xOther(path, size, &otherBytes) ||
      !DecodeHeader1xOther(otherBytes, &other, nullptr) ||
      IsPartOfOnePieceCut(AnnouncedBytes(other.dataBytes, kHeader1xOtherSize), false)) {
    return false;
  }
  *decided = true;
  // Widened before llabs, so that the lowest 32-bit number also has a positive counterpart.
  const int64_t n = std::llabs(static_cast<int64_t>(other.pieceNumber));
  const std::string piece1 = FindLegacyPiece1(path, n, TLegacyFormat::Headers1x);
  // Piece 1 gets a complete inspection of its own, which sets folder, name and size anew; nothing
  // from this piece's header is carried over.
  if (!piece1.empty()) return Redirect(piece1);
  return Fail(Tr("select piece 1: %s is piece %d of the Kelvra 1.x set \"%s\"",
                 {name, n, DecodeLegacyString(other.originalName)}));
}

// If the metadata announces 1000 bytes and the file has 200, it may be the end of a run of 400,
// 400 and 200 bytes. A file that is already long enough is no such part, and the file must stand
// at the end of the run where the metadata lies.
bool TInspection::IsPartOfOnePieceCut(int64_t announcedBytes, bool metadataAtEnd) const {
  TNumberedRun run;
  if (announcedBytes <= size || !FindRunAround(info.folder, name, &run) ||
      (metadataAtEnd ? run.names.back() : run.names.front()) != name) {
    return false;
  }
  // These warnings are dropped; TryRaw lays the run out again and keeps its own.
  std::vector<std::string> warnings;
  const std::vector<TRawMember> members = LayOutRawSet(info.folder, run, &warnings);
  return IsOnePieceCutPlainly(members, metadataAtEnd ? members.size() - 1 : 0, announcedBytes);
}

// The last attempt, for files without usable metadata: numbered neighbours are taken as one set,
// in the order of their numbers. Being last, it has no decided flag, and a file without such a run
// is refused.
bool TInspection::TryRaw() {
  TNumberedRun run;
  if (!FindRunAround(info.folder, name, &run)) {
    return Fail(Tr("Not a piece of a recognised set (no Kelvra metadata, no consecutive numbered "
                   "pieces): %s",
                   {name}));
  }

  std::vector<std::string> warnings;
  const std::vector<TRawMember> members = LayOutRawSet(info.folder, run, &warnings);

  // The run may hold pieces of a Kelvra set that kept their metadata while the given one lost
  // its own: then the set is that one, never raw data.
  for (std::size_t i = 0; i < members.size(); ++i) {
    const TRawMember& member = members[i];
    if (!member.present || member.name == name) continue;
    const int64_t number = KelvraPieceNumberOf(members, i, run.digits);
    if (number == 0) continue;
    const std::string lost = Tr("%s has lost its metadata, but %s is piece %d of a Kelvra set: "
                                "this piece is damaged",
                                {name, member.name, std::llabs(number)});
    // A V4 piece leads to its set; a piece of an older set only tells what this one was.
    if (number > 0 && Redirect(member.path)) return true;
    // A redirection that failed has left its own message in err; this one replaces it, so the user
    // reads about the piece that was chosen.
    return Damaged(lost);
  }

  info.format = kSetFormatRaw;
  info.rawPrefix = run.prefix;
  info.rawSuffix = run.suffix;
  info.rawDigits = run.digits;
  // Piece 1 may be missing or unreadable: the first file of the set stands for the set then.
  for (const TRawMember& member : members) {
    if (member.present && LongFileSize(member.path) >= 0) {
      info.firstPiece = member.path;
      break;
    }
  }
  info.pieceCount = static_cast<uint32_t>(members.size());
  info.pieces.reserve(members.size());
  // Missing members get a full record too, with the path from the layout, since no path rule is
  // set for a raw set.
  for (std::size_t i = 0; i < members.size(); ++i) {
    AddPieceInfo(info.pieces, static_cast<uint32_t>(i + 1), members[i].path);
  }
  // Must come before the .crc branch, where SetOriginalName may append a warning that this
  // assignment would wipe out.
  info.warnings = std::move(warnings);

  std::string setName = run.prefix;
  // The prefix "video_" with the suffix ".bin" gives the set name "video" and the original name
  // "video.bin". A prefix made only of separators leaves the set name empty.
  while (!setName.empty() && std::string_view(" -._").find(setName.back()) != std::string::npos) {
    setName.pop_back();
  }
  info.originalName = setName + run.suffix;
  if (info.originalName.empty()) info.originalName = std::string(kFallbackName);

  LoadManifest(info, setName);
  // A manifest takes precedence over a .crc file. For the example above, "video.bin.crc" is tried
  // first and "video.crc" only if that does not exist.
  if (info.manifest.empty()) {
    std::string crcPath = JoinPath(info.folder, info.originalName + ".crc");
    if (!LongFileExists(crcPath) && !setName.empty()) {
      crcPath = JoinPath(info.folder, setName + ".crc");
    }
    std::string crcName;
    int64_t crcSize = -1;
    uint32_t crc = 0;
    if (LongFileExists(crcPath) && ReadCrcFile(crcPath, &crcName, &crcSize, &crc)) {
      info.checksumKind = kChecksumCrcFile;
      info.crc32 = crc;
      info.manifest = crcPath;
      // A negative size means that the .crc file gave none, and then fileSize keeps its value.
      if (crcSize >= 0) info.fileSize = crcSize;
      if (!crcName.empty()) {
        SetOriginalName(info, crcName, Translate("the .crc file"), info.originalName);
      }
    }
  }
  return true;
}

}  // namespace

std::string PieceNameOf(const TUniteSetInfo& info, int64_t number, bool modern) {
  return PieceNameBy(info.mask, info.storedName, info.originalName, number, modern);
}

// info must not be null, and its old content is discarded at the start. err may be null; otherwise
// it is cleared first and receives the reason for a failure.
bool InspectSet(const std::string& piecePath, TUniteSetInfo* info, std::string* err) {
  return TInspection(*info, err, 0).Run(piecePath);
}

std::string FormatKindText(int32_t format) {
  switch (format) {
    case kSetFormatKelvra: return "kelvra";
    case kSetFormatKelvra18: return "kelvra18";
    case kSetFormatRaw: return "raw";
    default: return "unknown";
  }
}

std::string ChecksumKindText(int32_t kind) {
  switch (kind) {
    case kChecksumKelvra: return "kelvra";
    case kChecksumCrcFile: return "tc-crc";
    case kChecksumManifest: return "sha256";
    default: return "none";
  }
}

// Hashes of single pieces count as well, even when there is no checksum kind for the whole file.
bool HasChecksum(const TUniteSetInfo& info) {
  return info.checksumKind != kChecksumNone || info.hasPieceSha256;
}

std::string SetCrcText(const TUniteSetInfo& info) {
  // V4 sets share the kind kChecksumKelvra but have crc32 set to 0, their file hash being in
  // fileSha256, so they must not reach the CRC text.
  if (info.checksumKind == kChecksumKelvra && !info.isV4Set &&
      (info.format == kSetFormatKelvra || info.format == kSetFormatKelvra18)) {
    return LegacyCrcText(info.crc32);
  }
  if (info.checksumKind == kChecksumCrcFile) return Crc32ToHex(info.crc32);
  return std::string();
}

// Callers tell the failures apart by found: false means that no trailer was seen, true that there
// is one which could not be read. The outputs are reset first, so a missing file leaves them empty
// and gives no error text.
bool ReadPieceV4(const std::string& path, TV4Body* body, int64_t* bodyLength, bool* found,
                 std::string* err) {
  *body = TV4Body{};
  *bodyLength = 0;
  *found = false;
  if (err) err->clear();
  if (!LongFileExists(path)) return false;
  if (LongFileSize(path) < 0) {
    // A FIFO, device or socket is never opened: opening alone may wake a writer.
    if (err) *err = Translate("not a regular file");
    return false;
  }
  return ReadV4Trailer(path, body, bodyLength, found, err);
}

int64_t FileSizeOrMinusOne(const std::string& path) {
  // Anything but a regular file has no size here and is never opened.
  if (path.empty() || LongFileSize(path) < 0) return -1;
  // Opening the file shows that it can be read, which its directory entry alone does not; a file
  // that refuses to open is reported as -1 like a missing one.
  try {
    TKVFileStream stream(path, kFmOpenRead | kFmShareDenyNone);
    return stream.Size();
  } catch (const std::exception&) {
    return -1;
  }
}

void AddPieceInfo(TUnitePieces& pieces, uint32_t number, const std::string& path) {
  TUnitePieceInfo piece;
  piece.number = number;
  piece.name = FileNameOf(path);
  piece.path = path;
  piece.size = FileSizeOrMinusOne(path);
  piece.exists = piece.size >= 0;
  pieces.push_back(std::move(piece));
}

void TUnitePieces::clear() {
  count = 0;
  records.clear();
  pathRule = nullptr;
}

// count is the next index, missing pieces included. A record that the writable operator[] has
// already made at that index is replaced.
void TUnitePieces::push_back(TUnitePieceInfo piece) {
  records.insert_or_assign(count, std::move(piece));
  ++count;
}

// Takes up an index without a record; the lookups below treat the absent record as a missing
// piece.
void TUnitePieces::PushMissing() { ++count; }

// Built on demand from the index: index 4 is piece 5, and its path comes from the rule. Without a
// rule, path and name stay empty.
TUnitePieceInfo TUnitePieces::MissingPiece(std::size_t i) const {
  TUnitePieceInfo piece;
  piece.number = static_cast<uint32_t>(i + 1);
  if (pathRule) {
    piece.path = pathRule(piece.number);
    piece.name = FileNameOf(piece.path);
  }
  return piece;
}

// Returns a copy, so reading a missing piece stores nothing and the list stays small.
TUnitePieceInfo TUnitePieces::operator[](std::size_t i) const {
  const auto at = records.find(i);
  return at != records.end() ? at->second : MissingPiece(i);
}

// Writing needs a place to write to, so a missing piece gets a real record here; count does not
// change. Loops that only read should use the const form or Exists.
TUnitePieceInfo& TUnitePieces::operator[](std::size_t i) {
  auto at = records.find(i);
  if (at == records.end()) at = records.emplace(i, MissingPiece(i)).first;
  return at->second;
}

// Answers without building the path and name of a missing piece, which matters when a long list is
// walked.
bool TUnitePieces::Exists(std::size_t i, uint32_t* number) const {
  const auto at = records.find(i);
  if (at == records.end()) {
    if (number) *number = static_cast<uint32_t>(i + 1);
    return false;
  }
  if (number) *number = at->second.number;
  return at->second.exists;
}

// Missing pieces 2, 3, 4 and 7 give the ranges 2 to 4 and 7 to 7, with a count of 4. Pieces are
// joined only when their numbers follow one another directly. count may be null.
std::vector<TMissingRange> MissingPieceRanges(const TUnitePieces& pieces, std::size_t* count) {
  std::vector<TMissingRange> ranges;
  std::size_t missing = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    uint32_t number = 0;
    if (pieces.Exists(i, &number)) continue;
    ++missing;
    if (!ranges.empty() && ranges.back().last + 1 == number) {
      ranges.back().last = number;
    } else {
      ranges.push_back({number, number});
    }
  }
  if (count) *count = missing;
  return ranges;
}

// Stores the sanitised name and adds a warning when it differs from the one given, naming the
// source it came from. A repeated call for the same set adds its warning again.
void SetOriginalName(TUniteSetInfo& info, std::string_view name, std::string_view source,
                     std::string_view fallback) {
  int change = kNameUnchanged;
  info.originalName = SanitizeOutputName(name, fallback, &change);
  if (change != kNameUnchanged) {
    info.warnings.push_back(NameChangeWarning(change, name, source, info.originalName, false));
  }
}

void SetPieceMask(TUniteSetInfo& info, std::string_view mask, std::string_view source,
                  std::string_view fallback) {
  int change = kNameUnchanged;
  info.mask = SanitizePieceMask(mask, fallback, &change);
  if (change != kNameUnchanged) {
    info.warnings.push_back(NameChangeWarning(change, mask, source, info.mask, true));
  }
}

std::string SetBaseName(std::string_view firstPieceName) {
  const std::size_t dot = firstPieceName.rfind('.');
  // "disk1.kvd" gives "disk1" and "a.b.kvd" gives "a.b". A name whose only dot comes first is kept
  // whole, as the base would otherwise be empty.
  if (dot == std::string_view::npos || dot == 0) return std::string(firstPieceName);
  return std::string(firstPieceName.substr(0, dot));
}

}  // namespace kelvra
