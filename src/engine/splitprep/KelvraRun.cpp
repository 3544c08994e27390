// PrepareSplit: the checks in their order, the planning of the piece count, the write test, the
// worker's creation, and the look for the set's own pieces in the destination.

#include "KelvraRun.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "KelvraCore.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraPieceV4.h"
#include "KelvraRunInternal.h"
#include "KelvraRunRegex.h"
#include "KelvraSfuDesc.h"
#include "KelvraTextDetect.h"

namespace kelvra {

using run_detail::InvalidParams;
using run_detail::TRefusal;
using run_detail::TSourceProbe;

namespace {

// Counted in bytes, as Linux file systems usually do, not in letters: 130 two-byte UTF-8 letters
// make 260 bytes and are too long.
constexpr std::size_t kMaxNameBytes = 255;

// A slash would move a piece into another folder; the other listed characters are those Windows
// does not accept in file names.
bool HasForbiddenNameChar(const std::string& text) {
  for (const char c : text) {
    // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for control
    // characters in the test below. The cast keeps them at 128 and above, so accented names are
    // accepted.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) return true;  // a control character would forge lines or names
    switch (c) {
      case '"': case '\\': case '/': case ':': case '*': case '?': case '<': case '>': case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

// The limit applies to the count that ValidateEscapedText hands back, not to the length of the
// text as typed. A text with a bad escape fails whatever its length.
bool ValidEscaped(const std::string& text, int64_t maxBytes, bool mayBeEmpty) {
  int64_t count = 0;
  if (!ValidateEscapedText(text, count)) return false;
  return (mayBeEmpty || count > 0) && count <= maxBytes;
}

// Steps 1 to 17: the request alone.
bool CheckRequest(const TSplitRequest& r, const std::string& selfUnitingProgram,
                  TPieceSelection* selection, int64_t* companionSize, TRefusal* refusal) {
  // Stores the refusal and returns false, so that "return refuse(...)" ends the check at the first
  // problem found. The item is either the bare name of a request field or a translated sentence.
  auto refuse = [&](const std::string& item) {
    *refusal = InvalidParams(item);
    return false;
  };
  const bool hasRecords = r.recordMode != kRecordModeNone;
  // 1 to 3.
  if (r.source.empty()) return refuse("source");
  if (r.dest.empty()) return refuse("dest");
  if (r.bufferSize < kMinBufferSize || r.bufferSize > kMaxBufferSize) return refuse("bufferSize");
  if (r.spanned && r.useOccurrence) return refuse(Translate("spanned with useOccurrence"));
  // 4.
  if (hasRecords) {
    if (r.useOccurrence) return refuse(Translate("recordMode with useOccurrence"));
    if (r.spanned) return refuse(Translate("spanned with recordMode"));
    // Comparing the two tests refuses both "neither" and "both": 0 and 0 give false == false, 100
    // and 5 give true == true. Only 100 and 0, or 0 and 5, pass.
    if ((r.recordsPerPiece >= 1) == (r.recordPieceCount >= 1)) {
      return refuse(
          Translate("recordMode needs recordsPerPiece or recordPieceCount (one of them, 1 or more)"));
    }
  }
  // 5 and 6.
  if (r.recordMaxBytes < 0) return refuse("recordMaxBytes");
  // Zero stands for no cap, so only a positive value needs a record mode. PlanPieces reads it the
  // same way.
  if (r.recordMaxBytes > 0 && !hasRecords) {
    return refuse(Translate("recordMaxBytes needs recordMode (lines or csv)"));
  }
  if (r.reserveFirstPiece < 0) return refuse("reserveFirstPiece");
  if (r.reserveOtherPieces < 0) return refuse("reserveOtherPieces");
  if (r.throttleBytesPerSec < 0) return refuse("throttleBytesPerSec");
  if (r.throttlePauseMs < 0 || r.throttlePauseMs > kMaxThrottlePauseMs) return refuse("throttlePauseMs");
  // 7 and 8.
  if (r.firstPieceSizes.size() > kMaxFirstPieceSizes) return refuse("firstPieceSizes");
  for (const int64_t size : r.firstPieceSizes) {
    if (size < 1) return refuse("firstPieceSizes");
  }
  if (!r.firstPieceSizes.empty() && (r.spanned || r.useOccurrence || hasRecords)) {
    return refuse(Translate(
        "firstPieceSizes needs fixed-size pieces (not spanned, useOccurrence or recordMode)"));
  }
  if (r.fillFromEnd &&
      (!r.firstPieceSizes.empty() || r.spanned || r.useOccurrence || hasRecords)) {
    return refuse(Translate("fillFromEnd needs fixed-size pieces (not firstPieceSizes, spanned, "
                            "useOccurrence or recordMode)"));
  }
  // 9.
  if (!ParsePieceSelection(r.pieces, *selection)) return refuse("pieces");
  // An empty selection stands for the whole set, so it does not conflict with outputs that need
  // all the pieces.
  if (!selection->empty() && r.createMorvel) {
    return refuse(Translate(
        "pieces cannot be used with createMorvel (the Self-Uniting app needs the whole set)"));
  }
  if (!selection->empty() && r.writeJoinScript) {
    return refuse(Translate(
        "pieces cannot be used with writeJoinScript (the scripts would build an incomplete file)"));
  }
  // 10 and 11.
  if (r.recordRegexGroup < 0) return refuse("recordRegexGroup");
  if (!r.recordSeparatorRegex.empty()) {
    if (!hasRecords) return refuse(Translate("recordSeparatorRegex needs recordMode \"lines\""));
    if (r.recordMode == kRecordModeCsv) {
      return refuse(Translate("recordSeparatorRegex cannot be used with recordMode \"csv\""));
    }
    int32_t groups = 0;
    std::string err;
    // The expression is examined before the source is touched, so a faulty one is refused with its
    // own message and nothing has been created yet.
    if (!run_detail::CountSeparatorGroups(r.recordSeparatorRegex, &groups, &err)) {
      return refuse("recordSeparatorRegex: " + err);
    }
    // Group 0 is the whole match and passes with any expression. With one group in the expression,
    // recordRegexGroup 1 passes and 2 is refused.
    if (groups < r.recordRegexGroup) {
      return refuse(FormatText(TranslatePlural("recordRegexGroup: the expression has %d group",
                                               "recordRegexGroup: the expression has %d groups",
                                               groups),
                               {groups}));
    }
  }
  // 12 and 13.
  const std::string policy = EffectiveOverwritePolicy(r);
  if (policy != "refuse" && policy != "overwrite" && policy != "skip" && policy != "rename") {
    return refuse("overwritePolicy");
  }
  if (policy == "skip" && r.spanned) {
    return refuse(Translate("overwritePolicy \"skip\" cannot be used with spanned pieces"));
  }
  if (r.writeCrcFile && !r.noPieceHeaders) {
    return refuse(Translate("writeCrcFile needs pieces without metadata (noPieceHeaders)"));
  }
  if (r.writeManifest && r.spanned) {
    return refuse(Translate("writeManifest cannot be used with spanned pieces"));
  }
  if (r.writeJoinScript && r.spanned) {
    return refuse(Translate("writeJoinScript cannot be used with spanned pieces"));
  }
  // 14.
  *companionSize = 0;
  // The size stays 0 unless the companion app is requested, so PlanPieces can add it to piece 1
  // without a test of its own.
  if (r.createMorvel) {
    if (r.noPieceHeaders) {
      return refuse(Translate("createMorvel requires piece metadata (noPieceHeaders)"));
    }
    if (!ProgramNameIsValid(r.sfu.programName)) return refuse("sfu.programName");
    if (r.sfu.destination < kSfuDestWindowsFolder || r.sfu.destination > kSfuDestCustomFolder) {
      return refuse("sfu.destination");
    }
    // A folder made only of spaces and tabs counts as missing.
    if (r.sfu.destination == kSfuDestCustomFolder &&
        r.sfu.customFolder.find_first_not_of(" \t") == std::string::npos) {
      return refuse("sfu.customFolder");
    }
    *companionSize = CompanionSize(selfUnitingProgram, r.sfu);
  }
  // 15.
  if (!MaskHasNumber(r.pieceNameMask) || HasForbiddenNameChar(r.pieceNameMask)) {
    return refuse("pieceNameMask");
  }
  const std::string sourceName = SourceNameOf(r.source);
  // The piece count is not known yet, so only the name of piece 1 can be measured. PrepareSplit
  // measures the last piece's name once the count is planned.
  if (ExpandPieceName(r.pieceNameMask, sourceName, 1).size() > kMaxNameBytes) {
    return refuse("pieceNameMask: name too long");
  }
  // 16 and 17.
  if (r.useOccurrence) {
    // The pattern must not be empty, while the header and the footer below may be.
    if (!ValidEscaped(r.occurrencePattern, static_cast<int64_t>(kMaxOccurrencePatternBytes), false)) {
      return refuse("occurrencePattern");
    }
    if (r.occurrenceNumber < 1) return refuse("occurrenceNumber");
  }
  if (r.insertCustomHeader) {
    if (!ValidEscaped(r.customHeader, kMaxHeaderBytes, true)) return refuse("customHeader");
    if (r.headerLines < 1) return refuse("headerLines");
  }
  if (r.insertFooter && !ValidEscaped(r.footer, kMaxHeaderBytes, true)) return refuse("footer");
  return true;
}

// An addition overflows only when both terms have the same sign, so the sign of b tells which end
// was passed: INT64_MAX + 1 stays INT64_MAX. Wrapping instead would turn a huge reserve into a
// negative one, and PlanPieces would see room where there is none.
int64_t SatAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? INT64_MAX : INT64_MIN;
  return sum;
}

// A subtraction overflows only when the signs differ, so a positive b means that the result fell
// below the range: INT64_MIN - 1 stays INT64_MIN.
int64_t SatSub(int64_t a, int64_t b) {
  int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference)) return b > 0 ? INT64_MIN : INT64_MAX;
  return difference;
}

// Requires b >= 1, which PlanPieces checks before it calls. The remainder decides the rounding, so
// nothing is added to a that could overflow: 10 by 4 gives 2 + 1 = 3, and 8 by 4 gives 2.
int64_t CeilDiv(int64_t a, int64_t b) { return a / b + (a % b > 0 ? 1 : 0); }

// Step 27: the planned count of a fixed-size set, or the refusals of a size without room.
bool PlanPieces(const TSplitRequest& r, const TSourceProbe& p, int64_t companionSize,
                int64_t* planned, TSplitPrepareResult* result, TRefusal* refusal) {
  const int64_t size = p.sourceSize;
  const int64_t trailer = r.noPieceHeaders ? 0 : p.trailerBytes;
  // What piece 1 must hold besides source data. The reserves have no upper bound in CheckRequest,
  // hence the saturating sums. The companion app is counted here only, and the inserted BOM only
  // in the later pieces.
  const int64_t first = SatAdd(SatAdd(SatAdd(SatAdd(r.reserveFirstPiece, companionSize),
                                             p.footerBytes),
                                      p.headerOnFirst),
                               trailer);
  const int64_t other = SatAdd(SatAdd(SatAdd(SatAdd(r.reserveOtherPieces, p.headerBytes),
                                             p.insertedBom),
                                      p.footerBytes),
                               trailer);
  auto noSpace = [&](const std::string& message) {
    *refusal = {kSplitCodeNoSpace, message, ""};
    return false;
  };
  auto companionRoom = [&](int64_t data) {
    // Blames the companion app only when piece 1 would have had room without it. With data = -200
    // and a companion of 500 bytes, 300 would remain, so this message applies; with a companion of
    // 100 bytes, -100 would remain and the caller gives its general message.
    if (data < 1 && companionSize > 0 && SatAdd(companionSize, data) >= 1) {
      result->companionBytes = companionSize;
      return noSpace(FormatText(Translate("Piece 1 has no room for data once the Self-Uniting app "
                                          "and its files (%d bytes) are counted in it"),
                                {companionSize}));
    }
    return true;
  };
  const bool textMode = r.useOccurrence || r.recordMode != kRecordModeNone;
  if (r.spanned) {
    *planned = 1;
    return true;
  }
  // Where the cuts fall depends on the text, so the count is unknown here. Zero tells PrepareSplit
  // so, and its later steps test for planned < 1.
  if (textMode) {
    *planned = 0;
    if (r.recordMode != kRecordModeNone && r.recordMaxBytes > 0) {
      const int64_t firstRoom = SatSub(r.recordMaxBytes, SatAdd(SatAdd(p.footerBytes, p.headerOnFirst), trailer));
      const int64_t otherRoom = SatSub(r.recordMaxBytes,
                                       SatAdd(SatAdd(SatAdd(p.headerBytes, p.insertedBom), p.footerBytes), trailer));
      // Both rooms must be positive even when the text might fit in one piece, because the count
      // is not known yet.
      if (firstRoom < 1 || otherRoom < 1) {
        return noSpace(Translate("The maximum piece size leaves no room for data"));
      }
    }
    return true;
  }
  // May be below 1 at this point. That is refused only where a piece of the ordinary size is
  // really needed.
  const int64_t dataOther = SatSub(r.pieceSize, other);
  const std::string noRoom = Translate("The piece size leaves no room for data");
  int64_t count = 0;
  if (!r.firstPieceSizes.empty()) {
    // Every listed size is checked for room, even those past the end of the source, but a piece is
    // counted only while data remains. With sizes 100 and 200, an overhead of 10 each and a source
    // of 250 bytes, 250 - 90 = 160 and 160 - 190 = -30, so two pieces are counted.
    int64_t remaining = size;
    for (std::size_t i = 0; i < r.firstPieceSizes.size(); ++i) {
      const int64_t data = SatSub(r.firstPieceSizes[i], i == 0 ? first : other);
      if (i == 0 && !companionRoom(data)) return false;
      if (data < 1) {
        return noSpace(FormatText(Translate("The size of piece %d leaves no room for data"),
                                  {static_cast<int64_t>(i + 1)}));
      }
      if (remaining > 0) {
        ++count;
        remaining -= data;
      }
    }
    // The ordinary size matters only for what the list leaves over. If 720 bytes remain after two
    // listed pieces and the others hold 100 each, 8 more are added, which makes 10.
    if (remaining > 0) {
      if (dataOther < 1) return noSpace(noRoom);
      count = SatAdd(count, CeilDiv(remaining, dataOther));
    }
  } else {
    const int64_t dataFirst = SatSub(r.pieceSize, first);
    if (!companionRoom(dataFirst)) return false;
    // A later piece without room is no obstacle when piece 1 holds the whole source. The same test
    // keeps the division below from a divisor under 1.
    if (dataFirst < 1 || (dataFirst < size && dataOther < 1)) return noSpace(noRoom);
    // For example, a piece size of 1000 with overheads of 100 and 50 gives rooms of 900 and 950. A
    // source of 2000 bytes leaves 1100 after piece 1, which takes 2 more pieces, so 3 in all.
    count = dataFirst >= size ? 1 : CeilDiv(size - dataFirst, dataOther) + 1;
  }
  // Even an empty source gives one piece.
  *planned = count < 1 ? 1 : count;
  return true;
}

// A check that creates nothing: the nearest existing folder on the way to the destination is a
// folder this process may write into, on a file system mounted read-write.
bool DestinationCouldBeWritten(const std::string& folder) {
  std::string probe = folder.empty() ? std::string(".") : folder;
  // Climbs one level per turn: for /data/a/b with only /data present it tries /data/a/b, /data/a
  // and /data. An absolute path ends at "/" and a relative one at ".".
  while (!LongDirectoryExists(probe)) {
    if (LongFileExists(probe)) return false;  // a file stands where a folder must be made
    const std::size_t slash = probe.find_last_of('/');
    if (slash == std::string::npos) probe = ".";
    else probe = slash == 0 ? std::string("/") : probe.substr(0, slash);
  }
  struct statvfs fs;
  // Making an entry in a folder takes both write and search permission. AT_EACCESS tests the
  // effective user and group, which are those that count when files are created.
  return ::faccessat(AT_FDCWD, probe.c_str(), W_OK | X_OK, AT_EACCESS) == 0 &&
         ::statvfs(probe.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) == 0;
}

// Step 29: the destination can be created and written.
bool DestinationWritable(const std::string& folder, bool createNothing) {
  if (createNothing) return DestinationCouldBeWritten(folder);
  // The order matters: the folder has to exist before a new file can be tried in it.
  return LongForceDirectories(folder) && FolderAcceptsNewFile(folder);
}

// The root already ends in a slash, so joining it like the others would give "//name".
std::string InFolder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Step 30: the engine's and the worker's settings.
void FillWorker(TKelvraThread& worker, const TSplitRequest& r, const TSourceProbe& p,
                const std::string& sourcePath, const std::string& destFolder,
                const TPieceSelection& selection, const std::string& selfUnitingProgram,
                const std::string& policy) {
  // A reference to the worker's own engine, so the assignments below act on the worker directly.
  // The request has passed CheckRequest by now, and its values are copied without being tested
  // again.
  TMoteurKelvra& e = worker.Engine();
  e.sourcePath = sourcePath;
  e.destFolder = destFolder;
  e.fixedSize = !r.spanned;
  e.pieceSize = r.pieceSize;
  e.bufferSize = r.bufferSize;
  e.emptyDest = r.emptyDestFolder;
  e.toRecycleBin = r.moveToRecycleBin;
  e.mask = r.pieceNameMask;
  e.noMetadata = r.noPieceHeaders;
  e.textMode = r.useOccurrence || r.recordMode != kRecordModeNone;
  // Occurrence and record modes both set perPiece. They cannot overwrite each other, because
  // CheckRequest refuses the two together.
  if (r.useOccurrence) {
    std::string pattern;
    // The search pattern is encoded as UTF-8 whatever encoding the probe found in the source.
    EncodeEscapedText(r.occurrencePattern, kEncodingUtf8, pattern, nullptr);
    e.pattern = pattern;
    e.perPiece = r.occurrenceNumber;
    e.cutBefore = r.occurrenceSplitBefore;
  }
  if (r.recordMode != kRecordModeNone) {
    e.recordMode = r.recordMode;
    e.perPiece = r.recordsPerPiece;
    e.recordPieceCount = r.recordPieceCount;
    e.recordMaxBytes = r.recordMaxBytes;
    if (r.recordMode == kRecordModeLines) {
      e.separatorExpr = r.recordSeparatorRegex;
      // When an expression is given, CheckRequest has kept the group number within the
      // expression's int32_t group count, so the cast loses nothing.
      e.separatorGroup = static_cast<int32_t>(r.recordRegexGroup);
      e.separatorCutBefore = r.recordRegexCutBefore;
    }
  }
  e.selection = selection;
  e.fillFromEnd = r.fillFromEnd;
  e.encoding = p.encoding;
  e.insertHeader = r.insertCustomHeader;
  e.headerStream = r.insertCustomHeader ? p.header : std::string();
  e.headerLines = r.headerLines;
  e.headerOnFirst = r.headerOnFirstPiece;
  e.insertFooter = r.insertFooter;
  e.footerStream = r.insertFooter ? p.footer : std::string();
  // The option has an effect only when the probe supplied a BOM; otherwise the flag is off and the
  // bytes are empty.
  e.insertBom = r.insertBOM && !p.ownBom.empty();
  e.bom = e.insertBom ? p.ownBom : std::string();
  e.reserveFirst = r.reserveFirstPiece;
  e.reserveOther = r.reserveOtherPieces;
  // Both an empty ID and the word "none" ask for a new one.
  e.setIdText = r.pieceSetID.empty() || r.pieceSetID == "none" ? NewSetId() : r.pieceSetID;
  e.creator = std::string(kV4CreatorText);
  e.encodingName = p.encodingName;
  e.eolKind = p.eolKind;
  e.title = r.pieceSetTitle;
  e.author = r.pieceSetAuthor;
  e.description = r.pieceSetDesc;
  e.splitTime = static_cast<int64_t>(std::time(nullptr));
  e.verify = r.verifyEachPiece;
  e.firstSizes = r.firstPieceSizes;
  // "overwrite" and "rename" leave both flags false. For "rename", PrepareSplit gives the set a
  // free name prefix afterwards.
  e.skipExisting = policy == "skip";
  e.refuseExisting = policy == "refuse";
  e.writeManifest = r.writeManifest;
  e.writeCrcFile = r.writeCrcFile;

  // The engine and the worker each keep their own copy of these two flags, so a later change has
  // to set both.
  worker.writeCrcFile = r.writeCrcFile;
  worker.writeManifest = r.writeManifest;
  worker.writeJoinScript = r.writeJoinScript;
  worker.throttleBytesPerSec = r.throttleBytesPerSec;
  worker.throttlePauseMs = r.throttlePauseMs;
  worker.createMorvel = r.createMorvel;
  worker.selfUnitingProgram = selfUnitingProgram;
  worker.sfu = r.sfu;
}

// The first piece of the set under mask whose name is taken in the folder; 0 when none.
int64_t FirstExistingPiece(const std::vector<std::string>& names, const std::string& mask,
                           const std::string& sourceName, int64_t count,
                           const TPieceSelection& selection) {
  auto named = [&](int64_t n) {
    const std::string name = ExpandPieceName(mask, sourceName, static_cast<uint64_t>(n));
    for (const std::string& existing : names) {
      if (existing == name) return true;
    }
    return false;
  };
  if (!MaskHasNumber(mask)) return named(1) ? 1 : 0;
  // With an unknown count there is no range to search, so only the first selected piece is looked
  // for.
  if (count < 1) {
    const int64_t first = FirstSelectedPiece(selection);
    return named(first) ? first : 0;
  }
  return run_detail::FirstPieceAmong(names, mask, sourceName, count, &selection);
}

// The names listed in the folder that start with the rename prefix "(k) ", grouped by k.
std::unordered_map<int64_t, std::vector<std::string>> GroupByRenamePrefix(
    const std::vector<std::string>& names) {
  std::unordered_map<int64_t, std::vector<std::string>> groups;
  for (const std::string& name : names) {
    // Four bytes, as in "(2) ", are the shortest possible prefix.
    if (name.size() < 4 || name[0] != '(') continue;
    std::size_t at = 1;
    int64_t k = 0;
    // Reads at most ten digits, so k stays within int64_t however long the run of digits is. A
    // longer run then fails the test for the closing bracket.
    while (at < name.size() && at <= 10 && name[at] >= '0' && name[at] <= '9') {
      k = k * 10 + (name[at] - '0');
      ++at;
    }
    // Refuses a bracket without digits, and one not followed by ")" and a space. "(12) a" stops at
    // index 3 with k = 12 and is kept, while "(2)a" is skipped.
    if (at == 1 || at + 1 >= name.size() || name[at] != ')' || name[at + 1] != ' ') continue;
    // The whole name is stored, prefix included, because it is later compared with names expanded
    // from a mask that carries the prefix.
    groups[k].push_back(name);
  }
  return groups;
}

}  // namespace

bool PrepareSplit(const TSplitRequest& request, const std::string& selfUnitingProgram,
                  TSyncQueue& ownerQueue, std::unique_ptr<TKelvraThread>* worker,
                  TSplitPrepareResult* result, bool createNothing) {
  // Cleared here and again in fail(), so the caller holds a worker only when the function returns
  // true.
  worker->reset();
  *result = TSplitPrepareResult{};
  TRefusal refusal;
  // Overwrites only the code, message and path. What earlier steps put in the result, such as the
  // source size or companionBytes, still reaches the caller with the refusal.
  auto fail = [&]() {
    worker->reset();
    result->code = refusal.code;
    result->message = refusal.message;
    result->path = refusal.path;
    return false;
  };

  // 1 to 17.
  TPieceSelection selection;
  int64_t companionSize = 0;
  if (!CheckRequest(request, selfUnitingProgram, &selection, &companionSize, &refusal)) return fail();
  const bool hasMetadata = !request.noPieceHeaders;
  const std::string policy = EffectiveOverwritePolicy(request);

  // 18. Emptying a folder that holds the source would throw the source away.
  const std::string sourcePath = AbsolutePath(request.source);
  // Both paths are made absolute before they are compared, and the worker gets these same forms.
  const std::string destFolder = AbsolutePath(request.dest);
  if (request.emptyDestFolder && run_detail::FolderContains(destFolder, sourcePath)) {
    refusal = InvalidParams(Translate("dest contains the source and emptyDestFolder is on"));
    return fail();
  }

  // 19 to 26.
  TSourceProbe probe;
  if (!run_detail::ProbeSource(request, sourcePath, true, true, &probe, &refusal)) return fail();
  result->sourceSize = probe.sourceSize;

  // 27 and 28.
  int64_t planned = 0;
  if (!PlanPieces(request, probe, companionSize, &planned, result, &refusal)) return fail();
  const std::string sourceName = SourceNameOf(sourcePath);
  // Piece 1 was measured in CheckRequest, so this is needed from two pieces on; no piece number
  // has more digits than the last. The upper bound is the largest 32-bit unsigned value, and a
  // count above it is not measured here.
  if (planned >= 2 && planned <= 4294967295LL &&
      ExpandPieceName(request.pieceNameMask, sourceName, static_cast<uint64_t>(planned)).size() >
          kMaxNameBytes) {
    refusal = InvalidParams("pieceNameMask: name too long");
    return fail();
  }

  // 29.
  if (!DestinationWritable(destFolder, createNothing)) {
    refusal = {kSplitCodeDestUnusable,
               FormatText(Translate("Destination not writable: %s"), {destFolder}), destFolder};
    return fail();
  }

  // 30 and 31.
  *worker = std::make_unique<TKelvraThread>(ownerQueue);
  FillWorker(**worker, request, probe, sourcePath, destFolder, selection, selfUnitingProgram,
             policy);
  // Replaces the free-space figures by a list from the environment. The flag in the result lets
  // the caller see that the hook was active.
  if (const char* hook = std::getenv("KELVRA_TEST_FREE_BYTES")) {
    (*worker)->freeBytesList = ParseFreeBytesHook(hook);
    (*worker)->hasFreeBytesList = true;
    result->freeBytesHookSet = true;
  }
  result->pieceNameMask = request.pieceNameMask;
  result->plannedPieces = planned;

  // 32. The source's own folder: no piece may take the source's name.
  if (SameFile(destFolder, run_detail::FolderOf(sourcePath))) {
    // An unknown count (0) and a very large one both fall back to the fixed number of names, which
    // bounds the work.
    const int64_t checked = planned >= 1 && planned <= kSourceInSetCheckPieces
                                ? planned
                                : kSourceInSetCheckPieces;
    // The list holds only the source's own name, so the call finds the piece number that would
    // produce it. No selection is passed.
    const int64_t n = run_detail::FirstPieceAmong({sourceName}, request.pieceNameMask, sourceName,
                                                  checked, nullptr);
    if (n > 0) {
      refusal = {kSplitCodeInvalidParams,
                 FormatText(Translate("Piece %d would be the source file itself: %s"),
                            {n, sourcePath}),
                 sourcePath};
      return fail();
    }
  }

  // 33.
  if (hasMetadata && planned > kMaxPlannedPieces) {
    refusal = InvalidParams(FormatText(Translate("A set is limited to %d pieces: %d planned"),
                                       {kMaxPlannedPieces, planned}));
    return fail();
  }

  // 34.
  if (!request.emptyDestFolder && (policy == "refuse" || policy == "rename")) {
    const std::vector<std::string> names = run_detail::ListFolderNames(destFolder);
    const int64_t existing =
        FirstExistingPiece(names, request.pieceNameMask, sourceName, planned, selection);
    if (existing > 0 && policy == "refuse") {
      const std::string name =
          ExpandPieceName(request.pieceNameMask, sourceName, static_cast<uint64_t>(existing));
      refusal = {kSplitCodePiecesExist, FormatText(Translate("Pieces already exist: %s"), {name}),
                 InFolder(destFolder, name)};
      return fail();
    }
    if (existing > 0) {
      const auto groups = GroupByRenamePrefix(names);
      // Trying k from 2 to the number of names plus 2 gives one more prefix than there are names.
      // With 3 names, k runs from 2 to 5, and three names can block at most three of these four
      // prefixes.
      const int64_t lastK = static_cast<int64_t>(names.size()) + 2;
      std::string prefix;
      for (int64_t k = 2; k <= lastK; ++k) {
        const std::string candidate = "(" + std::to_string(k) + ") ";
        const auto group = groups.find(k);
        // No listed name begins with this prefix, so it is free without comparing any piece name.
        // Grouping beforehand spares a pass over the whole folder for each k.
        if (group == groups.end() ||
            FirstExistingPiece(group->second, candidate + request.pieceNameMask, sourceName,
                               planned < 1 ? 1 : planned, selection) == 0) {
          prefix = candidate;
          break;
        }
      }
      if (prefix.empty()) {
        // Cannot happen: each listed name blocks at most one prefix, and more were tried.
        const std::string name =
            ExpandPieceName(request.pieceNameMask, sourceName, static_cast<uint64_t>(existing));
        refusal = {kSplitCodePiecesExist, FormatText(Translate("Pieces already exist: %s"), {name}),
                   InFolder(destFolder, name)};
        return fail();
      }
      const std::string mask = prefix + request.pieceNameMask;
      const int64_t last = planned < 1 ? 1 : std::min<int64_t>(planned, 4294967295LL);
      // The prefix lengthens names that were measured without it, so they are measured again. The
      // first and last pieces stand for the rest, since no piece number between them has more
      // digits than the last.
      std::vector<std::string> written = {ExpandPieceName(mask, sourceName, 1),
                                          ExpandPieceName(mask, sourceName, static_cast<uint64_t>(last))};
      // Only the longest requested suffix needs measuring, hence the else-if chain in this order:
      // ".join.bat" has 9 bytes, ".sha256" 7 and ".crc" 4.
      if (request.writeJoinScript) {
        written.push_back(prefix + sourceName + ".join.bat");
      } else if (request.writeManifest) {
        written.push_back(prefix + sourceName + ".sha256");
      } else if (request.writeCrcFile) {
        written.push_back(prefix + sourceName + ".crc");
      }
      const std::string appName = prefix + NormalizeProgramName(request.sfu.programName);
      if (request.createMorvel) {
        written.push_back(appName);
        written.push_back(DescriptionNameFor(appName));
      }
      bool tooLong = false;
      for (const std::string& name : written) tooLong = tooLong || name.size() > kMaxNameBytes;
      if (tooLong) {
        refusal = InvalidParams("pieceNameMask: name too long");
        return fail();
      }
      TKelvraThread& w = **worker;
      // The engine's mask, the worker's companion prefix and the app's name must change together,
      // or the files of one set would carry different names.
      w.Engine().mask = mask;
      if (request.pieceCountTarget > 0) {
        // The size grows by the prefix's length in bytes: 4 for "(2) ", 5 for "(10) ". The planned
        // count is not worked out again.
        w.Engine().pieceSize = SatAdd(w.Engine().pieceSize, static_cast<int64_t>(prefix.size()));
      }
      w.companionPrefix = prefix;
      if (request.createMorvel) w.sfu.programName = appName;
      // Replaces the mask stored earlier, so the caller learns the names that the pieces will
      // really have.
      result->pieceNameMask = mask;
      result->renamed = true;
    }
  }
  // 35.
  return true;
}

}  // namespace kelvra
