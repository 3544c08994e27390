// The split engine's run and its piece planning: the order of a whole split, the size of each
// piece in the fixed-size, progressive, fill-from-end and spanned modes, the disk questions, the
// trailer template, the set id of existing pieces, and the checks made after the last piece.

#include "KelvraCore.h"

#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <system_error>

#include "KelvraBlockPipe.h"
#include "KelvraCrc32.h"
#include "KelvraI18n.h"
#include "KelvraPrefs.h"
#include "KelvraSplitRequest.h"
#include "KelvraTextDetect.h"

namespace kelvra {

namespace {

// Keeps "/" and strips every other trailing "/", so that folder + "/" + name is one path.
std::string FolderWithoutDelimiter(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

TMoteurKelvra::TMoteurKelvra() = default;

TMoteurKelvra::~TMoteurKelvra() { StopPipeline(); }

void TMoteurKelvra::StopPipeline() {
  // Lanes first: they hand their blocks back to the ring.
  writer.reset();
  pieceLane.reset();
  wholeLane.reset();
  ring.reset();
}

// ---- Small helpers ---------------------------------------------------------------------------

void TMoteurKelvra::Log(const std::string& text, int32_t level) {
  if (OnMessage && !text.empty()) OnMessage(text, level);
}

void TMoteurKelvra::Fail(int32_t kind) {
  errorKind = kind;
  aborted.store(true);
}

bool TMoteurKelvra::IsSelected(int64_t n) const {
  if (n < 1 || n > kMaxSplitPieces) return false;
  return IsPieceSelected(selection, static_cast<uint32_t>(n));
}

TMoteurKelvra::TPieceRecord& TMoteurKelvra::Record(int64_t n) {
  const auto index = static_cast<std::size_t>(n);
  if (pieceTable.size() <= index) pieceTable.resize(index + 1);
  return pieceTable[index];
}

std::string TMoteurKelvra::PieceName(int64_t n) const {
  return ExpandPieceName(mask, SourceName(), static_cast<uint64_t>(n));
}

// ---- Sizes -----------------------------------------------------------------------------------

int32_t TMoteurKelvra::TrailerSize(int64_t /*n*/) {
  if (!templateBuilt) BuildTrailerTemplate();
  return plannedTrailerSize;
}

int64_t TMoteurKelvra::HeaderOnFirstSize() const {
  return insertHeader && headerOnFirst && !autoHeader ? static_cast<int64_t>(headerStream.size())
                                                      : 0;
}

int64_t TMoteurKelvra::FooterSize() const {
  return insertFooter ? static_cast<int64_t>(footerStream.size()) : 0;
}

int64_t TMoteurKelvra::PrefixSize(int64_t n) const {
  if (n == 1) return HeaderOnFirstSize();
  int64_t size = insertHeader ? static_cast<int64_t>(headerStream.size()) : 0;
  if (insertBom) size += static_cast<int64_t>(bom.size());
  return size;
}

int64_t TMoteurKelvra::PieceOverheadFor(int64_t n) {
  return FooterSize() + PrefixSize(n) + (noMetadata ? 0 : TrailerSize(n));
}

int64_t TMoteurKelvra::PieceOverhead() { return PieceOverheadFor(pieceNumber); }

int64_t TMoteurKelvra::OtherPieceData() {
  return pieceSize - reserveOther - FooterSize() - (noMetadata ? 0 : TrailerSize(2)) -
         PrefixSize(2);
}

int64_t TMoteurKelvra::FreeBytesFor(const std::string& folder) {
  if (OnFreeSpace) return OnFreeSpace(folder);
  return LongFreeBytes(folder);
}

// ---- Progress --------------------------------------------------------------------------------

void TMoteurKelvra::ReportProgress(int32_t piecePercent) {
  if (!OnPercent) return;
  int32_t piece = piecePercent;
  if (piece < 0) piece = pieceData > 0 ? static_cast<int32_t>(pieceDone * 100 / pieceData) : 0;
  const int32_t total = sourceSize > 0 ? static_cast<int32_t>(totalDone * 100 / sourceSize) : 0;
  OnPercent(piece, total, *this);
}

void TMoteurKelvra::ReportBlock(int64_t n) {
  lastBlock = n;
  if (OnBlockDone) OnBlockDone(n);
}

// ---- Trailer template ------------------------------------------------------------------------

namespace {

// What LimitV4Strings cut, for the log ("title, description").
std::string CutFields(const TV4Body& before, const TV4Body& after) {
  std::string names;
  auto add = [&](const char* name, const std::string& a, const std::string& b) {
    if (a == b) return;
    if (!names.empty()) names += ", ";
    names += name;
  };
  add("mask", before.mask, after.mask);
  add("title", before.title, after.title);
  add("author", before.author, after.author);
  add("description", before.description, after.description);
  add("setLabel", before.setLabel, after.setLabel);
  return names;
}

void AddTemplateExtensions(TV4Body& body, const std::string& creator,
                           const std::string& encodingName, uint8_t eolKind) {
  if (!creator.empty()) AddExtension(body, kV4ExtCreator, StringToBytes(creator));
  if (!encodingName.empty()) {
    AddExtension(body, kV4ExtTextInfo, EncodeTextInfo(encodingName, eolKind));
  }
}

}  // namespace

void TMoteurKelvra::BuildTrailerTemplate() {
  if (!setIdParsed) {
    ResolveSetId(setIdText, &setId, &setLabel);
    setIdParsed = true;
  }
  if (splitTime == 0) splitTime = static_cast<int64_t>(::time(nullptr));
  TV4Body body;
  body.id = setId;
  body.originalName = SourceName();
  body.mask = mask;
  body.title = title;
  body.author = author;
  body.description = description;
  body.setLabel = setLabel;
  ApplyV4SourceMetadata(sourceMeta, body);
  // Times before 1970 are not kept (a joiner would restore a nonsense date).
  if (body.mtime <= 0) {
    body.mtime = 0;
    body.mtimeNs = 0;
  }
  if (body.birthTime <= 0) {
    body.birthTime = 0;
    body.birthTimeNs = 0;
    SetV4Flag(body, kV4FlagHasBirthTime, false);
  }
  body.fileSize = sourceSize;
  body.splitTime = splitTime;
  body.utcOffsetMinutes = V4UtcOffsetMinutes(splitTime);
  SetV4Flag(body, kV4FlagSpanned, !fixedSize);
  SetV4Flag(body, kV4FlagTextMode, textMode || recordMode != 0);
  SetV4Flag(body, kV4FlagHasWinAttributes, true);
  AddTemplateExtensions(body, creator, encodingName, eolKind);
  const TV4Body before = body;
  std::string err;
  if (!LimitV4Strings(body, &err)) {
    Log(FormatText(Translate("V4 trailer strings: %s"), {err}), kLogError);
  } else if (!(before == body)) {
    Log(FormatText(Translate("V4 trailer strings: %s"), {CutFields(before, body)}), kLogError);
  }
  body.reservedAt56 = 0;
  body.reservedAt68 = 0;
  plannedTrailerSize = static_cast<int32_t>(V4BodySize(body) + static_cast<int64_t>(kV4LocatorSize));
  trailerTemplate = std::move(body);
  templateBuilt = true;
}

int32_t TMoteurKelvra::TrailerSizeFor(const std::string& originalName, const std::string& mask,
                                      const std::string& title, const std::string& author,
                                      const std::string& description,
                                      const std::string& setIdText, const std::string& creator,
                                      const std::string& encodingName) {
  TV4Body body;
  ResolveSetId(setIdText, &body.id, &body.setLabel);
  body.originalName = originalName;
  body.mask = mask;
  body.title = title;
  body.author = author;
  body.description = description;
  AddTemplateExtensions(body, creator, encodingName, kV4EolNone);
  LimitV4Strings(body, nullptr);
  return static_cast<int32_t>(V4BodySize(body) + static_cast<int64_t>(kV4LocatorSize));
}

// ---- Existing set --------------------------------------------------------------------------

void TMoteurKelvra::AdoptExistingSetId() {
  constexpr int kMaxFiles = 2000;
  constexpr int64_t kMinTrailerFile = 32;
  TSearchRec rec;
  const std::string folder = FolderWithoutDelimiter(destFolder);
  if (LongFindFirst(JoinPath(folder, "*"), kFaAnyFile & ~kFaDirectory, rec) != 0) return;
  bool found = false;
  TV4Body best;
  int files = 0;
  do {
    if ((rec.attr & kFaDirectory) != 0) continue;
    if (++files > kMaxFiles) break;
    if (rec.size < kMinTrailerFile) continue;
    TV4Body body;
    int64_t bodyLength = 0;
    bool hasTrailer = false;
    if (!ReadV4Trailer(JoinPath(folder, rec.name), &body, &bodyLength, &hasTrailer, nullptr)) {
      continue;
    }
    // Names are compared as bytes: on Linux "Disk1.kvd" is another file than "disk1.kvd".
    if (body.pieceIndex == 0 || rec.name != PieceName(body.pieceIndex)) continue;
    if (!found || body.pieceIndex < best.pieceIndex) {
      best = std::move(body);
      found = true;
    }
  } while (LongFindNext(rec) == 0);
  LongFindClose(rec);
  if (!found || SameSetId(best.id, setId)) return;
  setId = best.id;
  setLabel = best.setLabel;
  templateBuilt = false;
  BuildTrailerTemplate();
  Log(FormatText(Translate("Set ID \"%s\" of the existing pieces taken over"), {SetIdToText(setId)}),
      kLogInfo);
}

// Whether name is TempPieceName of one of this set's piece names. The piece number, when the
// mask has one, is one of the runs of digits in the name ("{oru}" pads it with zeros).
bool TMoteurKelvra::IsTemporaryPieceName(const std::string& name) const {
  constexpr std::size_t kMaxNumberDigits = 10;  // kMaxSplitPieces has ten
  if (TempPieceName(PieceName(1)) == name) return true;
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < name.size();) {
    if (!isDigit(name[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && isDigit(name[end])) ++end;
    if (end - i <= kMaxNumberDigits) {
      const int64_t n = std::stoll(name.substr(i, end - i));
      if (n >= 2 && n <= kMaxSplitPieces && TempPieceName(PieceName(n)) == name) return true;
    }
    i = end;
  }
  return false;
}

// A run that was killed (or whose machine stopped) leaves the temporary of the piece it was
// writing, pre-sized to the whole piece. A later run removes the one of each piece it writes
// again, but not those of pieces beyond its own count, nor from a run with the same names but
// other sizes. They are this program's by name and extension and nothing can use them, so a
// run of the same set removes them all before it starts; other ".kvpart" files stay (the
// destination check reports them), and so do those a live run holds (another run writing the
// same names into the folder), with a line in the log.
void TMoteurKelvra::RemoveStaleTemporaries() {
  const std::string folder = FolderWithoutDelimiter(destFolder);
  std::vector<std::string> stale;
  TSearchRec rec;
  if (LongFindFirst(JoinPath(folder, "*"), kFaAnyFile & ~kFaDirectory, rec) != 0) return;
  do {
    if ((rec.attr & kFaDirectory) != 0 || !rec.name.ends_with(".kvpart")) continue;
    if (IsTemporaryPieceName(rec.name)) stale.push_back(rec.name);
  } while (LongFindNext(rec) == 0);
  LongFindClose(rec);
  for (const std::string& name : stale) {
    const std::string path = JoinPath(folder, name);
    if (IsSourceFile(path)) continue;
    const TTemporaryRemoval removal = RemoveUnheldTemporary(path);
    if (removal == TTemporaryRemoval::Removed) {
      Log(FormatText(Translate("Temporary piece of an interrupted run removed: %s"), {name}),
          kLogInfo);
    } else if (removal == TTemporaryRemoval::Held) {
      Log(FormatText(Translate("Temporary piece of a run still writing left in place: %s"), {name}),
          kLogInfo);
    }
  }
}

// ---- The run ---------------------------------------------------------------------------------

void TMoteurKelvra::StartPipeline() {
  const std::size_t blockBytes =
      static_cast<std::size_t>(std::clamp<int64_t>(bufferSize, 1024, int64_t{1} << 26));
  ring = std::make_unique<TBlockRing>(blockBytes, TBlockRing::BlocksFor(blockBytes));
  if (hashWhole) wholeLane = std::make_unique<TShaLane>(*ring);
  if (writeManifest) pieceLane = std::make_unique<TShaLane>(*ring);
  writer = std::make_unique<TWriteLane>(*ring);
}

bool TMoteurKelvra::Split() {
  errorKind = kSplitErrorNone;
  piecesDone = 0;
  selectedWritten = 0;
  // 1. The source, and what it looks like now (the check after the run compares with this).
  source = std::make_unique<TFile>(sourcePath, TFileCreation::OpenExisting, TFileAccess::Read,
                                   TFileShare::Read);
  struct stat st {};
  if (::fstat(source->Handle(), &st) != 0) {
    throw std::system_error(errno, std::generic_category(), sourcePath);
  }
  sourceSize = st.st_size;
  sourceDev = st.st_dev;
  sourceIno = st.st_ino;
  sourceMtime = st.st_mtim;
  sourceTimeKnown = true;
  // 2. The trailer template, with the source's times and attributes.
  if (!ReadV4SourceMetadata(source->Handle(), SourceName(), &sourceMeta, nullptr)) {
    sourceMeta = TV4SourceMetadata{};
  }
  sourceMeta.fileSize = sourceSize;
  templateBuilt = false;
  BuildTrailerTemplate();
  // 3. A run with "skip" continues the set found in the destination.
  if (skipExisting && !noMetadata) AdoptExistingSetId();
  // The temporaries of this set that an interrupted run left go before anything is written.
  RemoveStaleTemporaries();
  // 4. The text searches (and the separator expression, compiled once).
  if (textMode) CreateTextCutter();
  // 5.
  remaining = sourceSize;
  totalDone = 0;
  pieceNumber = 1;
  hashWhole = writeManifest || !noMetadata;
  pieceTable.clear();
  placedPieces.clear();
  fileCrcRunning = 0xFFFFFFFFu;
  fileCrcFinal = false;
  StartPipeline();
  // 6. An automatic header outside text mode is the source's first lines.
  autoHeader = insertHeader && headerStream.empty();
  bool ok = true;
  if (!textMode && autoHeader) ok = MeasureAutoHeader();
  // 7.
  if (ok && textMode) ok = PrepareTextRun();
  // 8 to 10.
  if (ok && !aborted) RunPieces();
  // 11.
  source.reset();
  ok = ok && piecesDone >= 1 && !aborted;
  // 12.
  if (ok && sourceTimeKnown && SourceChanged()) {
    Log(FormatText(Translate("The source file changed during the split: %s"), {sourcePath}),
        kLogError);
    errorKind = kSplitErrorSourceChanged;
    ok = false;
  }
  // A piece another run wrote over would leave a set that mixes two runs. (The disks of a
  // spanned set have been changed since their pieces were written: nothing to look at there.)
  ok = ok && (!fixedSize || PlacedPiecesStayed());
  // 13.
  ok = ok && PatchFinalTrailers();
  if (ok) {
    if (!selection.empty() && selectedWritten == 0 &&
        static_cast<int64_t>(FirstSelectedPiece(selection)) > piecesDone) {
      Log(FormatText(Translate("None of the pieces asked for is in the set (%d pieces): nothing "
                               "was written"),
                     {piecesDone}),
          kLogWarning);
    }
    if (hashWhole) fileShaText = Sha256BytesToHex(WholeFileDigest());
    // Success is reported only for pieces that are on the disk.
    SyncPlacedPieces();
  }
  // 14.
  fileCrcRunning = ~fileCrcRunning;
  fileCrcFinal = true;
  StopPipeline();
  return ok;
}

void TMoteurKelvra::RunPieces() {
  std::string piece1Path;
  std::string piece1Folder;
  bool piece1Planned = false;
  for (;;) {
    WritePiece(false);
    if (aborted) break;
    if (pieceNumber == 1) {
      piece1Path = currentPath;
      piece1Folder = destFolder;
      firstPieceData = pieceData;
      piece1Planned = true;
    }
    if (remaining <= 0) break;
    if (!fixedSize && pieceNumber == 1) {
      // Piece 1 of a spanned set is written last, so its disk still looks free: move on.
      if (OnDiskRequest) {
        std::string folder = destFolder;
        OnDiskRequest(2, kDiskRequestNext, 0, folder);
        if (folder.empty()) {
          aborted.store(true);
          break;
        }
        destFolder = FolderWithoutDelimiter(folder);
      } else {
        Log(Translate("Next disk required"), kLogError);
      }
    }
    if (pieceNumber >= kMaxSplitPieces) {
      Log(FormatText(Translate("A set is limited to %d pieces: %d planned"),
                     {kMaxSplitPieces, kMaxSplitPieces + 1}),
          kLogError);
      Fail(kSplitErrorTooManyPieces);
      break;
    }
    ++pieceNumber;
  }
  if (aborted || !piece1Planned) return;
  // 9. Piece 1 goes back on the first disk.
  if (!fixedSize && IsSelected(1)) AskFirstDiskBack(&piece1Path, &piece1Folder);
  if (aborted || noMetadata) return;
  // 10. Piece 1, now that the count and the whole file's hash are known.
  pieceNumber = 1;
  currentPath = piece1Path;
  pieceData = firstPieceData;
  lastPiece = piecesDone == 0;
  WritePiece(true);
}

void TMoteurKelvra::AskFirstDiskBack(std::string* piece1Path, std::string* piece1Folder) {
  destFolder = *piece1Folder;
  if (!OnDiskRequest || piecesDone == 0) {
    Log(Translate("First disk required"), kLogError);
    return;
  }
  for (;;) {
    std::string folder = destFolder;
    OnDiskRequest(1, kDiskRequestFirst, 0, folder);
    if (folder.empty()) {
      source.reset();
      aborted.store(true);
      return;
    }
    folder = FolderWithoutDelimiter(folder);
    if (folder != destFolder) {
      destFolder = folder;
      *piece1Folder = folder;
      *piece1Path = JoinPath(destFolder, PieceName(1));
    }
    if (noMetadata) return;
    if (FreeBytesFor(destFolder) >= std::min(sourceSize, firstPieceData) + firstPieceOverhead) {
      return;
    }
  }
}

// ---- Planning --------------------------------------------------------------------------------

bool TMoteurKelvra::PrepareDestination() {
  destFolder = FolderWithoutDelimiter(destFolder);
  if (emptyDest && destNotEmptied) {
    // Once per destination, whether or not it exists yet: emptying it later would remove the
    // pieces this run has written there meanwhile.
    destNotEmptied = false;
    if (LongDirectoryExists(destFolder)) {
      std::vector<std::string> guarded = {sourcePath, "/proc/self/exe", ConfigFolder()};
      for (const TPieceRecord& record : pieceTable) {
        if (!record.path.empty()) guarded.push_back(record.path);
      }
      for (const TPlacedPiece& piece : placedPieces) guarded.push_back(piece.path);
      std::string reason;
      if (!EmptyFolderEntries(destFolder, toRecycleBin, guarded, &reason)) {
        Log(FormatText(Translate("The destination folder %s could not be emptied"), {destFolder}),
            kLogInfo);
      }
    }
  }
  if (!LongDirectoryExists(destFolder)) LongForceDirectories(destFolder);
  if (!LongDirectoryExists(destFolder)) {
    int32_t answer = 0;
    if (OnPieceFailure) OnPieceFailure(kPieceFailureFolder, pieceNumber, answer);
    Fail(kSplitErrorDestination);
    return false;
  }
  return true;
}

int64_t TMoteurKelvra::PlannedFixedData() const {
  const auto index = static_cast<std::size_t>(pieceNumber - 1);
  return index < firstSizes.size() ? firstSizes[index] : pieceSize;
}

int64_t TMoteurKelvra::SubtractOverheads(int64_t planned) {
  const int64_t n = pieceNumber;
  planned -= n == 1 ? reserveFirst : reserveOther;
  if (!noMetadata) planned -= TrailerSize(n);
  planned -= PrefixSize(n);
  planned -= FooterSize();
  if (n != 1) return planned;
  int64_t reserve = 0;
  if (OnFirstPieceReserve) OnFirstPieceReserve(planned, reserve);
  planned -= reserve;
  firstPieceOverhead = reserveFirst + reserve + HeaderOnFirstSize() + FooterSize() +
                       (noMetadata ? 0 : TrailerSize(1));
  if (fillFromEnd && fixedSize && planned > 0) {
    const int64_t other = OtherPieceData();
    if (other > 0 && planned < sourceSize) {
      // Piece 1 takes what is left over so that every later piece is full.
      const int64_t k = (sourceSize - planned + other - 1) / other;
      planned = std::max<int64_t>(1, sourceSize - k * other);
    }
  }
  return planned;
}

bool TMoteurKelvra::PlanPiece() {
  for (;;) {
    if (!PrepareDestination()) return false;
    currentPath = JoinPath(destFolder, PieceName(pieceNumber));
    int64_t planned = 0;
    if (textMode) {
      if (pieceNumber == 1) firstPieceOverhead = reserveFirst + HeaderOnFirstSize() + FooterSize();
      planned = TextCut();
      if (aborted) return false;
      if (recordMode != 0 && sourceSize == 0) planned = 1;
      if (recordMode == 0 && planned == sourceSize) {
        int32_t answer = 0;
        if (OnPieceFailure) OnPieceFailure(kPieceFailureNotFound, pieceNumber, answer);
        Fail(kSplitErrorNotFound);
        return false;
      }
      if (planned == 0) {
        Fail(kSplitErrorNoRoom);
        return false;
      }
    } else {
      planned = fixedSize ? PlannedFixedData() : FreeBytesFor(destFolder);
      planned = SubtractOverheads(planned);
    }
    const int64_t need = std::min(remaining, planned);
    bool shortOfSpace = planned < 1;
    int64_t freeBytes = -1;
    if (!shortOfSpace && IsSelected(pieceNumber)) {
      freeBytes = FreeBytesFor(destFolder);
      shortOfSpace = freeBytes < need;
    }
    if (shortOfSpace) {
      spaceFolder = destFolder;
      missingBytes = freeBytes >= 0 ? std::max<int64_t>(0, need - freeBytes) : 0;
      if (!AskDiskAfterShortage(planned)) return false;
      continue;
    }
    lastPiece = false;
    if (remaining < planned) {
      planned = remaining;
      lastPiece = true;
    }
    pieceData = planned;
    pieceOffset = source->Position();
    return true;
  }
}

bool TMoteurKelvra::AskDiskAfterShortage(int64_t planned) {
  if (!OnDiskRequest) {
    throw std::runtime_error(
        Translate("Not enough space on the destination disk or invalid piece size"));
  }
  std::string folder = destFolder;
  if (fixedSize) {
    OnDiskRequest(pieceNumber, kDiskRequestNoSpace, planned, folder);
  } else {
    OnDiskRequest(pieceNumber, kDiskRequestNext, 0, folder);
  }
  if (folder.empty()) {
    Fail(planned < 1 ? kSplitErrorNoRoom : kSplitErrorNoSpace);
    return false;
  }
  destFolder = FolderWithoutDelimiter(folder);
  // A new disk of a fixed-size set is emptied like the first one (through the same guard).
  if (fixedSize && emptyDest) destNotEmptied = true;
  return true;
}

// ---- Automatic header outside text mode --------------------------------------------------------

bool TMoteurKelvra::MeasureAutoHeader() {
  // One byte more than the limit tells "too long" from "exactly the limit".
  const int64_t sampleBytes = std::min<int64_t>(sourceSize, kAutoHeaderLimit + 1);
  std::vector<uint8_t> sample(static_cast<std::size_t>(sampleBytes));
  const int64_t start = source->Position();
  source->Seek(0);
  const std::size_t got = source->Read(sample.data(), sample.size());
  source->Seek(start);
  ReportBlock(static_cast<int64_t>(got));
  const TCodeUnitLayout layout = CodeUnitLayout(encoding);
  bool inQuotes = false;
  int64_t end = 0;
  int32_t records = 0;
  while (records < headerLines) {
    const int64_t next = FindRecordEnd(sample.data(), end, static_cast<int64_t>(got), layout,
                                       recordMode == 2, inQuotes);
    if (next < 0) break;
    end = next;
    ++records;
  }
  int64_t size = end;
  if (records < headerLines) size = sourceSize <= kAutoHeaderLimit ? sourceSize : kAutoHeaderLimit + 1;
  if (size > kAutoHeaderLimit) {
    Log(FormatText(Translate("The automatic header (%d lines) exceeds %d bytes"),
                   {headerLines, kAutoHeaderLimit}),
        kLogError);
    Fail(kSplitErrorNoRoom);
    return false;
  }
  const auto markBytes = static_cast<int64_t>(bom.size());
  const int64_t from = insertBom && markBytes < size ? markBytes : 0;
  headerStream.assign(reinterpret_cast<const char*>(sample.data()) + from,
                      static_cast<std::size_t>(size - from));
  return true;
}

// ---- After the run -------------------------------------------------------------------------------

bool TMoteurKelvra::SourceChanged() {
  struct stat st {};
  if (::stat(sourcePath.c_str(), &st) != 0) return true;
  return st.st_size != sourceSize || st.st_mtim.tv_sec != sourceMtime.tv_sec ||
         st.st_mtim.tv_nsec != sourceMtime.tv_nsec || st.st_dev != sourceDev ||
         st.st_ino != sourceIno;
}

bool TMoteurKelvra::StillNamesPiece(const TPlacedPiece& piece) {
  struct stat st {};
  return ::lstat(piece.path.c_str(), &st) == 0 && piece.dev == st.st_dev &&
         piece.ino == st.st_ino;
}

bool TMoteurKelvra::IsPlacedByThisRun(const std::string& path) const {
  return std::any_of(placedPieces.begin(), placedPieces.end(), [&](const TPlacedPiece& piece) {
    return piece.path == path && StillNamesPiece(piece);
  });
}

std::vector<std::string> TMoteurKelvra::RemovePlacedPieces() {
  std::vector<std::string> notRemoved;
  for (const TPlacedPiece& piece : placedPieces) {
    if (StillNamesPiece(piece) && !LongDeleteFile(piece.path)) notRemoved.push_back(piece.path);
  }
  return notRemoved;
}

bool TMoteurKelvra::PlacedPiecesStayed() {
  for (const TPlacedPiece& piece : placedPieces) {
    if (StillNamesPiece(piece)) continue;
    LoseToAnotherRun(Translate("Another run replaced the piece: %s"), piece.path);
    return false;
  }
  return true;
}

void TMoteurKelvra::SyncPlacedPieces() {
  std::set<std::string> folders;
  for (const TPlacedPiece& piece : placedPieces) {
    const std::string& path = piece.path;
    const int err = FlushFileData(path);
    if (err == ENOENT) continue;  // removed by someone else: not ours to report here
    if (err != 0) {
      throw std::system_error(err, std::generic_category(), "Unable to flush file \"" + path + "\"");
    }
    const std::size_t slash = path.rfind('/');
    folders.insert(slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash)));
  }
  // The new names must last as well as the data.
  for (const std::string& folder : folders) {
    const int err = FlushFolder(folder);
    if (err != 0 && err != ENOENT) {
      throw std::system_error(err, std::generic_category(),
                              "Unable to flush folder \"" + folder + "\"");
    }
  }
}

bool TMoteurKelvra::FinalPieceCrc(int64_t n, uint32_t* crc) const {
  if (n < 0 || static_cast<std::size_t>(n) >= pieceTable.size()) return false;
  const TPieceRecord& record = pieceTable[static_cast<std::size_t>(n)];
  if (!record.finalKnown) return false;
  *crc = record.finalCrc;
  return true;
}

bool TMoteurKelvra::FinalPieceSha(int64_t n, std::string* text) const {
  if (!writeManifest || n < 0 || static_cast<std::size_t>(n) >= pieceTable.size()) return false;
  const TPieceRecord& record = pieceTable[static_cast<std::size_t>(n)];
  if (!record.finalKnown || record.finalSha.empty()) return false;
  *text = record.finalSha;
  return true;
}

}  // namespace kelvra
