// TKelvraThread after the run: job codes, the clean-up of a failed run, the description of an
// incomplete spanned set, the Self-Uniting app and the companion files. Also the free-space test
// hook and the whole-file SHA-256 the manifest needs.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>
#include <numeric>
#include <system_error>
#include <utility>

#include "KelvraCrc32.h"
#include "KelvraFileAPI.h"
#include "KelvraI18n.h"
#include "KelvraPieceV4.h"
#include "KelvraSha256.h"
#include "KelvraSiblings.h"
#include "KelvraThread.h"

namespace kelvra {

namespace {

// The size test keeps a lone "/" whole, so the root folder never turns into an empty name.
// "/mnt/a//" becomes "/mnt/a", and an empty string comes back unchanged.
std::string WithoutTrailingSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Compares the spelling first, so two equal names match even when the folder does not exist.
// Otherwise device and inode decide, which lets a symbolic link match its target. If either path
// cannot be examined, the folders count as different.
bool SameFolder(const std::string& a, const std::string& b) {
  if (WithoutTrailingSlash(a) == WithoutTrailingSlash(b)) return true;
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Sizes of the regular files directly in the folder (links are followed, folders skipped).
int64_t FilesSizeIn(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as holding nothing, so HookedFreeBytes then takes
  // nothing off the configured figure.
  if (dir == nullptr) return 0;
  int64_t total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st {};
    // d_name is only the bare entry name, so stat needs the folder in front; without it the name
    // would be looked up in the current directory.
    const std::string path = WithoutTrailingSlash(folder) + "/" + entry->d_name;
    // An entry that disappears between readdir and stat is left out rather than failing the sum.
    // st_size is the file's length, not the disk blocks it occupies.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) total += st.st_size;
  }
  ::closedir(dir);
  return total;
}

// An empty folder gives the bare name, which is then relative to the current directory and not to
// the root.
std::string JoinFolder(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

// ---- Job codes ---------------------------------------------------------------------------------

TSplitJobError SplitErrorForKind(int32_t errorKind, const TMoteurKelvra& engine,
                                 const std::string& engineMessage) {
  switch (errorKind) {
    case kSplitErrorDestination:
      return {kSplitCodeDestUnusable,
              FormatText(Translate("The destination folder is not available: %s"),
                         {engine.destFolder})};
    // Shares its code with the unusable destination, so only the message tells the two apart.
    case kSplitErrorPieceNotRenamed:
      // The folder may be fine: the message logged names the piece (what lies under its name
      // refused the rename).
      return {kSplitCodeDestUnusable,
              engineMessage.empty()
                  ? FormatText(Translate("The destination folder is not available: %s"),
                               {engine.destFolder})
                  : engineMessage};
    case kSplitErrorNoSpace:
      return {kSplitCodeNoSpace, FormatText(Translate("Not enough space on %s: %d bytes missing"),
                                            {engine.spaceFolder, engine.missingBytes})};
    // A piece size too small for any data is reported under the same code as a full disk; the text
    // alone shows that freeing space will not help.
    case kSplitErrorNoRoom:
      return {kSplitCodeNoSpace, Translate("The piece size leaves no room for data")};
    case kSplitErrorNotFound:
      return {kSplitCodePatternNotFound, Translate("The occurrence pattern was not found")};
    case kSplitErrorIncomplete:
      return {kSplitCodeIncomplete, Translate("A piece could not be written completely")};
    case kSplitErrorVerification:
      return {kSplitCodeVerification, Translate("A piece failed verification")};
    case kSplitErrorSourceChanged:
      return {kSplitCodeSourceChanged,
              FormatText(Translate("The source file changed during the split: %s"),
                         {engine.sourcePath})};
    // Keeps the general failure code; the engine's message is the only thing that sets this case
    // apart from the default.
    case kSplitErrorAnotherRun:
      return {kSplitCodeFailed, engineMessage.empty() ? Translate("Split failed") : engineMessage};
    case kSplitErrorPieceIsSource:
    case kSplitErrorTooManyPieces:
    case kSplitErrorPiecesExist: {
      // The cases grouped here differ only in code: existing pieces have one of their own, the
      // others count as invalid parameters.
      const int32_t code =
          errorKind == kSplitErrorPiecesExist ? kSplitCodePiecesExist : kSplitCodeInvalidParams;
      return {code, engineMessage.empty() ? Translate("Split failed") : engineMessage};
    }
    default:
      return {kSplitCodeFailed, Translate("Split failed")};
  }
}

// ---- Free-space test hook ------------------------------------------------------------------------

TFreeBytesList ParseFreeBytesHook(const std::string& value) {
  TFreeBytesList list;
  std::size_t start = 0;
  // The loop ends because the last item sets end to the size and start to one past it. With
  // "/mnt/a=1000;/mnt/b=0" the first item runs up to the semicolon at 11, start becomes 12, and
  // the second item takes the rest. An empty value yields one empty item, which has no equals sign
  // and is dropped.
  while (start <= value.size()) {
    std::size_t end = value.find(';', start);
    if (end == std::string::npos) end = value.size();
    const std::string item = value.substr(start, end - start);
    // Searching from the right lets a folder name contain an equals sign: "/mnt/x=y=500" gives
    // "/mnt/x=y" and "500". A semicolon cannot be part of a folder, since it always separates
    // items.
    const std::size_t equals = item.rfind('=');
    if (equals != std::string::npos) list.push_back({item.substr(0, equals), item.substr(equals + 1)});
    start = end + 1;
  }
  return list;
}

bool HookedFreeBytes(const TFreeBytesList& list, const std::string& folder, int64_t* freeBytes) {
  // The first entry that matches wins, so later entries for the same folder have no effect.
  for (const TFreeBytesEntry& entry : list) {
    if (entry.folder.empty() || !SameFolder(entry.folder, folder)) continue;
    int64_t bytes = 0;
    const char* first = entry.bytes.data();
    const char* last = first + entry.bytes.size();
    while (first < last && *first == ' ') ++first;
    // from_chars accepts no leading spaces, hence the skipping above. Text that is no number, or
    // one too large for 64 bits, counts as 0. The figure acts as a capacity that fills up as files
    // land in the folder: 1000 with 300 bytes of files leaves 700, and with 1200 bytes it leaves
    // 0.
    if (std::from_chars(first, last, bytes).ec != std::errc()) bytes = 0;
    *freeBytes = std::max<int64_t>(0, bytes - FilesSizeIn(folder));
    return true;
  }
  // No entry matched: *freeBytes is left untouched, so the caller must look at the result before
  // using it.
  return false;
}

// ---- Whole-file SHA-256 --------------------------------------------------------------------------

bool Sha256OfFile(const std::string& path, std::string* hex, std::string* error) {
  // Cleared before anything can fail, so a failed call never leaves an old hash behind. hex must
  // not be null, while error may be.
  hex->clear();
  try {
    TKVSequentialReadStream stream(path);
    std::vector<uint8_t> block(65536);
    TSHA256Context context;
    Sha256Init(context);
    for (;;) {
      const std::size_t got = stream.Read(block.data(), block.size());
      if (got == 0) break;
      // Only the bytes just read are hashed; the rest of the block may still hold data from the
      // previous read.
      Sha256Update(context, block.data(), got);
    }
    TSHA256Digest digest{};
    Sha256Final(context, digest);
    *hex = Sha256DigestToHex(digest);
    return true;
  } catch (const std::exception& e) {
    if (error != nullptr) *error = e.what();
    return false;
  }
}

// ---- After a good run ----------------------------------------------------------------------------

void TKelvraThread::TakeFinalChecksums() {
  // Results are asked for by piece number but stored by position, so pieceSha256 must be at least
  // as long as pieces. Where the engine has no final value, the one recorded earlier stays.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    uint32_t crc = 0;
    if (engine->FinalPieceCrc(pieces[i].number, &crc)) pieces[i].crc32 = crc;
    std::string sha;
    if (engine->FinalPieceSha(pieces[i].number, &sha)) pieceSha256[i] = sha;
  }
}

// Sorts a list of positions and then applies it to pieces, skipped and pieceSha256 alike, because
// those lists belong together by index. Piece numbers 2, 3, 1 give the order 2, 0, 1. Sorting
// pieces alone would attach hashes and skip flags to the wrong pieces.
void TKelvraThread::SortPieces() {
  std::vector<std::size_t> order(pieces.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return pieces[a].number < pieces[b].number;
  });
  TMorvelPieceList sortedPieces;
  TKelvraBoolArray sortedSkipped;
  TKelvraStringArray sortedSha;
  for (const std::size_t i : order) {
    sortedPieces.push_back(pieces[i]);
    sortedSkipped.push_back(skipped[i]);
    sortedSha.push_back(pieceSha256[i]);
  }
  pieces = std::move(sortedPieces);
  skipped = std::move(sortedSkipped);
  pieceSha256 = std::move(sortedSha);
}

void TKelvraThread::CreateSelfUnitingApp() {
  TMorvelCompanionSet set;
  set.id = SetIdToText(engine->setId);
  set.title = engine->title;
  set.author = engine->author;
  set.description = engine->description;
  set.label = engine->setLabel;
  set.created = static_cast<std::time_t>(engine->splitTime);
  set.name = engine->SourceName();
  set.size = engine->sourceSize;
  set.sha256 = engine->fileShaText;
  set.pieceCount = static_cast<uint32_t>(engine->piecesDone);
  set.pieceMask = engine->mask;
  const std::string folder = engine->destFolder;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Only skipped pieces have their size and CRC taken from the file on disk; the others keep the
    // values already recorded.
    if (!skipped[i]) continue;
    try {
      TKVSequentialReadStream stream(JoinFolder(folder, pieces[i].name));
      pieces[i].size = stream.Size();
      pieces[i].crc32 = Crc32OfStream(stream);
    } catch (const std::exception& e) {
      // An unreadable piece is only a warning here, and the app is still attempted with what the
      // list holds.
      Log(FormatText(Translate("Could not read %s: %s"), {pieces[i].name, e.what()}), kLogWarning);
    }
  }
  const std::string appName = NormalizeProgramName(sfu.programName);
  Log(FormatText(Translate("Creating the Self-Uniting app: %s"), {appName}), kLogInfo);
  EmitSelfUnitingApp(companion, folder, selfUnitingProgram, set, sfu, pieces);
  for (const std::string& warning : companion.warnings) Log(warning, kLogInfo);
  if (companion.ok) {
    Log(FormatText(Translate("Self-Uniting app written: %s"), {companion.exe}) + " (" +
            SourceNameOf(selfUnitingProgram) + ")",
        kLogInfo);
  } else {
    // The failure is logged and stays readable in companion; this method does not change the
    // result of the split itself.
    Log(FormatText(Translate("The Self-Uniting app could not be created: %s"), {companion.message}),
        kLogError);
  }
}

void TKelvraThread::WriteCompanionFiles() {
  const std::string folder = engine->destFolder;
  const std::string sourceName = engine->SourceName();
  // The manifest and the checksum file must come before the join scripts, which read manifestPath
  // and crcPath to learn which of them exist.
  if (writeManifest) WriteManifestFile(folder, sourceName);
  if (writeCrcFile) WriteCrcFileNow(folder, sourceName);
  if (writeJoinScript) WriteJoinScripts(folder, sourceName);
}

namespace {

TSiblingPieceList SiblingPieces(const TMorvelPieceList& pieces, const TKelvraStringArray& sha) {
  TSiblingPieceList list;
  // A position beyond the end of sha gets an empty hash, which WriteManifestFile takes as a
  // request to hash the file itself. Sorting touches only this new list, not the thread's own.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    list.push_back({static_cast<int32_t>(pieces[i].number), pieces[i].name,
                    i < sha.size() ? sha[i] : std::string()});
  }
  SortSiblingPieces(list);
  return list;
}

}  // namespace

// Writes a complete manifest or none. Hashes missing from the engine's results are computed from
// the piece files and kept in the local list only, so pieceSha256 does not change.
void TKelvraThread::WriteManifestFile(const std::string& folder, const std::string& sourceName) {
  const std::string failure = Translate("The SHA-256 manifest could not be written: %s");
  TSiblingPieceList list = SiblingPieces(pieces, pieceSha256);
  if (!AllNamesWithoutLineBreak(sourceName, list)) {
    Log(FormatText(failure, {Translate("the name contains a line break")}), kLogWarning);
    return;
  }
  // The loop carries on after a failure so that each unreadable piece gets its own warning before
  // the manifest is given up.
  bool allHashed = true;
  for (TSiblingPiece& piece : list) {
    if (!piece.sha256.empty()) continue;
    std::string error;
    if (!Sha256OfFile(JoinFolder(folder, piece.name), &piece.sha256, &error)) {
      Log(FormatText(Translate("Could not read %s: %s"), {piece.name, error}), kLogWarning);
      allHashed = false;
    }
  }
  if (!allHashed) {
    Log(FormatText(failure, {Translate("a piece could not be read")}), kLogWarning);
    return;
  }
  const std::string path =
      JoinFolder(folder, companionPrefix + sourceName + std::string(kManifestExtension));
  std::string error;
  if (WriteTextFile(path, BuildManifestText(list, engine->fileShaText, sourceName), &error)) {
    // Set only after a successful write: an empty manifestPath tells WriteJoinScripts that there
    // is no manifest to name.
    manifestPath = path;
    Log(FormatText(Translate("SHA-256 manifest written: %s"), {path}), kLogInfo);
  } else {
    Log(FormatText(failure, {error}), kLogWarning);
  }
}

void TKelvraThread::WriteCrcFileNow(const std::string& folder, const std::string& sourceName) {
  const std::string failure = Translate("The checksum file could not be written: %s");
  // Piece names need no check here, since the text is built from the source name, its size and its
  // CRC alone.
  if (!HasNoLineBreak(sourceName)) {
    Log(FormatText(failure, {Translate("the name contains a line break")}), kLogWarning);
    return;
  }
  const std::string path =
      JoinFolder(folder, companionPrefix + sourceName + std::string(kCrcFileExtension));
  std::string error;
  if (WriteTextFile(path, BuildCrcText(sourceName, engine->sourceSize, engine->fileCrcRunning),
                    &error)) {
    crcPath = path;
    Log(FormatText(Translate("Checksum file written: %s"), {path}), kLogInfo);
  } else {
    Log(FormatText(failure, {error}), kLogWarning);
  }
}

void TKelvraThread::WriteJoinScripts(const std::string& folder, const std::string& sourceName) {
  if (pieces.empty()) return;
  TJoinScriptInfo info;
  info.outName = sourceName;
  info.pieces = SiblingPieces(pieces, pieceSha256);
  info.raw = engine->noMetadata;
  if (!manifestPath.empty()) info.manifestName = SourceNameOf(manifestPath);
  if (!crcPath.empty()) info.crcName = SourceNameOf(crcPath);
  if (createMorvel) info.programName = NormalizeProgramName(sfu.programName);
  const std::string base = JoinFolder(folder, companionPrefix + sourceName);
  const std::string batPath = base + std::string(kJoinBatExtension);
  const std::string shPath = base + std::string(kJoinShExtension);
  const std::string failure = Translate("The join script could not be written: %s");

  // The batch script cannot quote some names that Linux allows; only the shell script then.
  std::string badName;
  bool batWritten = false;
  // A name the batch script cannot hold is not an error for the whole step: the warning names it,
  // joinBatPath is not set, and the shell script is still written.
  if (!JoinBatNamesPortable(info, &badName)) {
    Log(JoinBatSkippedWarning(batPath, badName), kLogWarning);
  } else {
    std::string error;
    batWritten = WriteTextFile(batPath, BuildJoinBat(info), &error);
    if (!batWritten) Log(FormatText(failure, {batPath}) + " (" + error + ")", kLogWarning);
  }
  std::string error;
  const bool shWritten = WriteTextFile(shPath, BuildJoinSh(info), &error, kJoinShFileMode);
  if (!shWritten) Log(FormatText(failure, {shPath}) + " (" + error + ")", kLogWarning);
  // Each path is recorded on its own success, so one script can be present without the other. The
  // message below appears only when both were written.
  if (batWritten) joinBatPath = batPath;
  if (shWritten) joinShPath = shPath;
  if (batWritten && shWritten) {
    Log(FormatText(Translate("Join scripts written: %s, %s"), {batPath, shPath}), kLogInfo);
  }
}

// ---- After a failed run ----------------------------------------------------------------------------

void TKelvraThread::DescribeSpannedSet(int32_t code) {
  const bool hasMetadata = !engine->noMetadata;
  std::string list = completedList;
  // Without metadata, piece 1 is tracked by its own flag and put in front here: "2, 3" becomes "1,
  // 2, 3", and an empty list becomes "1".
  if (!hasMetadata && piece1Done) list = list.empty() ? "1" : "1, " + list;
  std::string text =
      list.empty()
          ? Translate("Incomplete spanned set: no piece was completed")
          : FormatText(Translate("Incomplete spanned set: pieces %s were written on disks %s and are "
                                 "kept"),
                       {list, list});
  // Piece 1 of a set with metadata is left to the block below, which follows its own flags. With
  // metadata, completed pieces "2, 3", current piece 4 and piece 1 not started, the text says that
  // 2, 3 are kept, that piece 4 may be incomplete and that piece 1 was not written.
  if (currentPiece > 1 || (currentPiece == 1 && !hasMetadata)) {
    text += FormatText(Translate("; piece %d may be incomplete"), {currentPiece});
  }
  if (hasMetadata) {
    if (piece1Started && !piece1Done) {
      text += Translate("; piece 1 on disk 1 may be incomplete");
    } else if (!piece1Started) {
      text += Translate("; piece 1 was not written");
    }
  }
  Log(text, kLogInfo);
  // Only a stop replaces the result message; for other codes the message already set stays and the
  // description goes to the log alone.
  if (code == kSplitCodeStopped) {
    resultMessage = Translate("Split stopped: the pieces already written are kept");
  }
}

}  // namespace kelvra
