// TMoteurMorvel: loading the set, the run from the output checks to the final name, and the
// routines both halves of the engine share (failures, log, questions, progress, space).

#include "MorvelCore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

#include "KelvraCrc32.h"
#include "KelvraI18n.h"
#include "KelvraLegacy.h"
#include "MorvelCorePipeline.h"
#include "MorvelCoreInternal.h"

namespace kelvra {

using join_detail::ErrorText;
using join_detail::FileNameOf;
using join_detail::FolderOf;
using join_detail::JoinPath;
using join_detail::Tr;

namespace {

int32_t Percent(int64_t done, int64_t total) {
  if (total <= 0 || done >= total) return 100;
  if (done <= 0) return 0;
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 100;
  const int64_t p = done <= kLimit ? done * 100 / total : done / (total / 100);
  return static_cast<int32_t>(std::min<int64_t>(p, 100));
}

// Removes the temporary output of a run that did not finish, unless it became the result.
// Declare it before the output file: once the file is closed, its name is removed unless another
// run holds what it names now.
class TTempOutputGuard {
 public:
  TTempOutputGuard(const std::string& tempPath, const bool& keep) : path(tempPath), kept(keep) {}
  ~TTempOutputGuard() {
    if (armed && !kept && !path.empty()) RemoveUnheldTemporary(path);
  }
  void Arm() { armed = true; }
  TTempOutputGuard(const TTempOutputGuard&) = delete;
  TTempOutputGuard& operator=(const TTempOutputGuard&) = delete;

 private:
  const std::string& path;
  const bool& kept;
  bool armed = false;
};

}  // namespace

TMoteurMorvel::TMoteurMorvel() { setInfo.fileSize = -1; }

TMoteurMorvel::~TMoteurMorvel() = default;

// ---- Shared routines --------------------------------------------------------------------------

void TMoteurMorvel::Fail(int32_t kind, const std::string& text) {
  if (resultKind == kUniteOk) {
    resultKind = kind;
    resultMessage = text;
  }
  if (!text.empty()) Log(text, kUniteLogProblem);
}

void TMoteurMorvel::Log(const std::string& text, int32_t level) {
  if (OnMessage) OnMessage(text, level);
}

int32_t TMoteurMorvel::Ask(TUniteAskQuery kind, int64_t param, const std::string& path,
                           std::string* answerPath) {
  if (answerPath) answerPath->clear();
  if (aborted.load() || !OnQuestion) return kUniteAnswerStop;
  int32_t answer = kUniteAnswerStop;
  std::string given;
  OnQuestion(kind, param, path, answer, given);
  if (aborted.load()) return kUniteAnswerStop;
  if (answerPath) *answerPath = given;
  return answer;
}

void TMoteurMorvel::ReportPercent() {
  if (OnPercent) OnPercent(Percent(pieceBytesDone, pieceBytes), Percent(bytesDone, bytesTotal));
}

int64_t TMoteurMorvel::FreeBytesFor(const std::string& folder) {
  if (OnFreeSpace) return OnFreeSpace(folder);
  try {
    return LongFreeBytes(folder);
  } catch (const std::exception&) {
    return -1;
  }
}

void TMoteurMorvel::WriteZeros(TStream& stream, int64_t count) {
  if (verifyOnly || count <= 0) return;
  const std::size_t block = static_cast<std::size_t>(std::min<int64_t>(count, bufferSize));
  const std::vector<uint8_t> zeros(block, 0);
  while (count > 0 && !aborted.load()) {
    const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(count, bufferSize));
    stream.Write(zeros.data(), n);
    outputPosition += static_cast<int64_t>(n);
    count -= static_cast<int64_t>(n);
    if (OnBlockDone) OnBlockDone();
  }
}

join_detail::TUnitePipeline& TMoteurMorvel::Pipeline() {
  if (!pipeline) {
    if (bufferSize < 1024) bufferSize = 65536;
    pipeline = std::make_unique<join_detail::TUnitePipeline>(static_cast<std::size_t>(bufferSize),
                                                             hashOutput, pieceHashWanted);
  }
  return *pipeline;
}

// ---- Loading ----------------------------------------------------------------------------------

bool TMoteurMorvel::LoadSet() {
  resultKind = kUniteOk;
  resultMessage.clear();
  setInfo = TUniteSetInfo{};
  manifestPath.clear();
  crcFilePath.clear();
  std::string err;
  if (!InspectSet(firstPiece, &setInfo, &err)) {
    resultKind = kUniteSetUnreadable;
    resultMessage = err;
    setInfo.format = kSetFormatUnknown;
    return false;
  }
  // The manifest and the CRC file are told apart here, so that each message names its own file.
  if (setInfo.hasPieceSha256) manifestPath = setInfo.manifest;
  if (setInfo.checksumKind == kChecksumCrcFile) crcFilePath = setInfo.manifest;
  if (setInfo.format == kSetFormatRaw && !checksumFile.empty()) {
    std::string name;
    int64_t size = -1;
    uint32_t crc = 0;
    const std::string path = AbsolutePath(checksumFile);
    if (!ReadCrcFile(path, &name, &size, &crc)) {
      resultKind = kUniteSetUnreadable;
      resultMessage =
          Tr("The checksum file cannot be read or has no crc32= line: %s", {checksumFile});
      setInfo.format = kSetFormatUnknown;
      return false;
    }
    setInfo.checksumKind = kChecksumCrcFile;
    setInfo.crc32 = crc;
    setInfo.manifest = path;
    crcFilePath = path;
    if (size >= 0) setInfo.fileSize = size;
    if (!name.empty()) {
      SetOriginalName(setInfo, name, Translate("the .crc file"), setInfo.originalName);
    }
  }
  for (const std::string& warning : setInfo.warnings) Log(warning, kUniteLogInfo);
  return true;
}

std::string TMoteurMorvel::OutputPath() const {
  if (!keptAsPath.empty()) return keptAsPath;
  if (verifyOnly) return std::string();
  if (!dest.empty()) return AbsolutePath(dest);
  return JoinPath(setInfo.folder.empty() ? std::string("/") : setInfo.folder,
                  setInfo.originalName);
}

// ---- The run ----------------------------------------------------------------------------------

void TMoteurMorvel::ResetRun() {
  resultKind = kUniteOk;
  resultMessage.clear();
  verified = kUniteUnverifiable;
  outputKept = false;
  keptAsPath.clear();
  piecesDone = 0;
  bytesDone = 0;
  pieceBytesDone = 0;
  pieceBytes = 0;
  currentPiece = 0;
  damageSeen = false;
  altFolder.clear();
  runningCrc = 0xFFFFFFFFu;
  Sha256Init(outputHash);
  outputSha256.clear();
  outputPosition = 0;
  lastPieceSeen = false;
  skipPiece.clear();
  acceptShort.clear();
  tiling = TTiling{};
  tempPath.clear();
  keepTemp = false;
  streamOutput = false;
  pipeline.reset();
  if (bufferSize < 1024) bufferSize = 65536;
}

int64_t TMoteurMorvel::OutputBytesBound() const {
  const int64_t claimed = setInfo.fileSize >= 0 ? setInfo.fileSize : bytesTotal;
  if (setInfo.isV4Set) return claimed;
  int64_t held = 0;
  for (const TUnitePieceInfo& piece : setInfo.pieces) {
    if (piece.size > 0 && __builtin_add_overflow(held, piece.size, &held)) return claimed;
  }
  return std::min(claimed, held);
}

bool TMoteurMorvel::PrepareOutput(std::unique_ptr<TFdStream>* file,
                                  std::unique_ptr<TStream>* namedStream) {
  // The file layer's rule for names the user gives: a link leads to its file, a device or FIFO
  // is written in place (nothing stored is replaced: no overwrite needed, no space to check), a
  // socket, a folder or a block device is never written.
  const TTarget target = ExamineTarget(outputPath, true);
  if (target.kind == TTargetKind::Refused) {
    Fail(kUniteOutputUnusable,
         Tr("The output file cannot be created: %s (%s)", {outputPath, target.why}));
    return false;
  }
  // Never a piece, whatever name leads to it: a link, a hard link, a descriptor given for it.
  if (IsOneOfThePieces(target.path)) {
    Fail(kUniteOutputUnusable, Tr("The output file is one of the pieces: %s", {target.path}));
    return false;
  }
  if (target.kind == TTargetKind::Stream) {
    std::string why;
    const int fd = OpenStreamTarget(target.path, &why);
    if (fd < 0) {
      Fail(kUniteOutputUnusable,
           Tr("The output file cannot be created: %s (%s)", {outputPath, why}));
      return false;
    }
    *namedStream = TUniteFdOutput::Owning(fd, outputPath, [this] { return aborted.load(); });
    return true;
  }
  outputPath = target.path;
  const std::string temp = TempPieceName(outputPath);
  // A stale temporary is removed before the run: it must not be a piece either.
  if (IsOneOfThePieces(temp)) {
    Fail(kUniteOutputUnusable, Tr("The output file is one of the pieces: %s", {temp}));
    return false;
  }
  if (LongDirectoryExists(outputPath)) {
    Fail(kUniteOutputUnusable, Tr("The output file cannot be created: %s (%s)",
                                  {outputPath, std::strerror(EISDIR)}));
    return false;
  }
  if (LongFileExists(outputPath) && !overwrite) {
    Fail(kUniteOutputExists, Tr("The output file already exists: %s", {outputPath}));
    return false;
  }
  const std::string folder = FolderOf(outputPath);
  if (!LongForceDirectories(folder)) {
    Fail(kUniteOutputUnusable, Tr("The output folder cannot be created: %s", {folder}));
    return false;
  }
  const int64_t need = OutputBytesBound();
  while (need > 0) {
    const int64_t freeBytes = FreeBytesFor(folder);
    if (freeBytes < 0 || freeBytes >= need) break;
    std::string ignored;
    if (Ask(uaqNotEnoughSpace, need - freeBytes, std::string(), &ignored) != kUniteAnswerGoOn) {
      Fail(kUniteNoSpace, Tr("Not enough space for the output in %s: %d bytes missing",
                             {folder, need - freeBytes}));
      return false;
    }
  }
  tempPath = temp;
  // The temporary of an interrupted run goes; one that a live run holds stays. The new one is
  // exclusive and never through a link, so a name planted in the folder cannot redirect us, and
  // held from here to its rename, so that another run's clean-up leaves it alone.
  const THeldTemporary made = CreateHeldTemporary(tempPath);
  std::string why;
  switch (made.result) {
    case THeldTemporaryResult::Created: break;
    case THeldTemporaryResult::AnotherRunWrites:
      tempPath.clear();
      Fail(kUniteOutputUnusable, Tr("Another run is writing the same output: %s", {outputPath}));
      return false;
    case THeldTemporaryResult::AnotherRunReplaced:
      tempPath.clear();
      Fail(kUniteOutputUnusable, Tr("Another run replaced the output: %s", {outputPath}));
      return false;
    case THeldTemporaryResult::StaleStays:
      why = Tr("The temporary file of an earlier run cannot be replaced: %s", {tempPath});
      break;
    case THeldTemporaryResult::Failed: why = std::generic_category().message(made.err); break;
  }
  if (why.empty()) {
    int owned = made.fd;
    try {
      auto stream = std::make_unique<TKVFileStream>(owned, tempPath);
      owned = -1;  // the stream's now
      // A V4 set's pieces are written at their offsets: the file takes its size at once. Sets
      // of the older formats are written in order and grow as written, never past what their
      // pieces supplied, whatever size their metadata claims.
      if (setInfo.isV4Set && setInfo.fileSize > 0) {
        stream->SetSize(setInfo.fileSize);
        stream->Seek(0, TSeekOrigin::Begin);
      }
      *file = std::move(stream);
    } catch (const std::exception& e) {
      if (owned >= 0) ::close(owned);
      why = ErrorText(e);
      RemoveUnheldTemporary(tempPath);
    }
  }
  if (!why.empty()) {
    tempPath.clear();
    Fail(kUniteOutputUnusable,
         Tr("The output file cannot be created: %s (%s)", {TempPieceName(outputPath), why}));
    return false;
  }
  return true;
}

bool TMoteurMorvel::Unite() {
  ResetRun();
  if (setInfo.format == kSetFormatUnknown && !LoadSet()) return false;
  if (aborted.load()) {
    Fail(kUniteAborted, std::string());
    return false;
  }
  hashOutput = setInfo.hasPieceSha256 ||
               (setInfo.isV4Set && !setInfo.fileSha256.empty() && checkSha256);
  legacyCrcMode = !setInfo.isV4Set;
  pieceHashWanted = setInfo.hasPieceSha256;
  bytesTotal = setInfo.fileSize;
  if (bytesTotal < 0) {
    bytesTotal = 0;
    for (const TUnitePieceInfo& piece : setInfo.pieces) {
      if (piece.size > 0) bytesTotal += piece.size;
    }
  }
  if (HasChecksum(setInfo)) verified = kUniteVerifiedSoFar;
  if (setInfo.isV4Set && !PreflightPieces()) return false;

  outputPath = outputStream ? std::string("-") : OutputPath();
  std::unique_ptr<TStream> namedStream;  // closed on every way out: a FIFO's reader sees the end
  TTempOutputGuard guard(tempPath, keepTemp);
  std::unique_ptr<TFdStream> file;  // held open until its rename
  if (!verifyOnly && !outputStream) {
    if (!PrepareOutput(&file, &namedStream)) return false;
    guard.Arm();
  }
  TStream* const stream = outputStream ? outputStream : namedStream.get();
  streamOutput = stream != nullptr;
  Log(Tr("Uniting %d piece(s) of \"%s\" (%s set)",
         {setInfo.pieceCount, setInfo.originalName, FormatKindText(setInfo.format)}),
      kUniteLogInfo);

  TStream* output = nullptr;
  if (!verifyOnly) output = stream ? stream : file.get();
  int64_t written = 0;
  try {
    for (uint32_t j = 1;; ++j) {
      if (j > setInfo.pieceCount) {
        // A V4 set whose count was guessed goes on until its last piece shows up.
        const bool more = setInfo.isV4Set && setInfo.pieceCountGuessed && !lastPieceSeen;
        if (!more || j > kMaxSetPieces) break;
        AddPieceInfo(setInfo.pieces, j, JoinPath(setInfo.folder, PieceNameOf(setInfo, j, true)));
        setInfo.pieceCount = j;
      }
      if (!JoinPiece(j, output)) return false;
      if (setInfo.isV4Set && setInfo.pieceCountGuessed && lastPieceSeen) break;
    }
    if (file) {
      written = file->Position();
      if (setInfo.isV4Set && damageSeen && written < setInfo.fileSize) written = setInfo.fileSize;
      file->SetSize(written);
      // Done means on disk: the data is flushed before the file takes its final name (most of
      // it is there already: the writes started their writeback block by block).
      file->Sync();
    } else if (stream && !verifyOnly && setInfo.isV4Set) {
      if (damageSeen && outputPosition < setInfo.fileSize) {
        WriteZeros(*stream, setInfo.fileSize - outputPosition);
      }
      written = outputPosition;
    } else {
      written = bytesDone;
    }
  } catch (const EUniteReadError&) {
    throw;  // JoinPiece handles its own; anything else is no output error
  } catch (const std::system_error& e) {
    // A write that an abort ended (a stream whose reader stalled) is the abort, not a fault.
    if (aborted.load()) {
      Fail(kUniteAborted, std::string());
    } else {
      Fail(kUniteOutputUnusable, Tr("Error while writing the output %s: %s",
                                    {file ? tempPath : outputPath, ErrorText(e)}));
    }
    return false;
  }
  if (aborted.load()) {
    Fail(kUniteAborted, std::string());
    return false;
  }
  namedStream.reset();
  return FinishRun(written, file.get());
}

bool TMoteurMorvel::FinishRun(int64_t written, const TFdStream* file) {
  const bool fileOutput = !verifyOnly && !streamOutput;
  const bool problem = verified == kUniteProblemSeen;
  bool ok = true;
  auto mismatch = [&](const std::string& text) {
    Log(text, kUniteLogProblem);
    ok = false;
  };
  if (setInfo.fileSize >= 0 && written != setInfo.fileSize) {
    mismatch(Tr("Size differs: %d bytes written, %d expected", {written, setInfo.fileSize}));
  }
  std::string computed;
  if (hashOutput) {
    outputHash = Pipeline().WholeContext();
    TSHA256Context copy = outputHash;
    TSHA256Digest digest{};
    Sha256Final(copy, digest);
    computed = Sha256DigestToHex(digest);
    outputSha256 = computed;
  }
  if (setInfo.checksumKind == kChecksumKelvra) {
    if (setInfo.isV4Set) {
      if (!setInfo.fileSha256.empty() && checkSha256 && computed != setInfo.fileSha256) {
        mismatch(Tr("SHA-256 differs: %s computed, %s in the metadata",
                    {computed, setInfo.fileSha256}));
      }
    } else if (setInfo.format == kSetFormatKelvra18) {
      if (setInfo.crc32 != 0 && !Header1xCrcMatches(runningCrc, setInfo.crc32)) {
        mismatch(Tr("CRC differs: %s computed, %s in the metadata",
                    {Crc32ToHex(runningCrc), Crc32ToHex(setInfo.crc32)}));
      }
    } else if (!LegacyCrcMatches(runningCrc, setInfo.crc32)) {
      mismatch(Tr("CRC differs: %s computed, %s in the metadata",
                  {Crc32ToHex(~runningCrc), Crc32ToHex(~setInfo.crc32)}));
    }
  } else if (setInfo.checksumKind == kChecksumCrcFile) {
    if (~runningCrc != setInfo.crc32) {
      mismatch(Tr("CRC differs: %s computed, %s in %s",
                  {Crc32ToHex(~runningCrc), Crc32ToHex(setInfo.crc32), FileNameOf(crcFilePath)}));
    }
  }
  if (!manifestPath.empty() && !setInfo.sha256.empty() && computed != setInfo.sha256) {
    mismatch(Tr("SHA-256 differs: %s computed, %s in %s",
                {computed, setInfo.sha256, FileNameOf(manifestPath)}));
  }
  if (HasChecksum(setInfo)) {
    verified = ok && verified != kUniteProblemSeen ? kUniteVerifiedSoFar : kUniteProblemSeen;
  }

  if (ok || problem || verifyOnly || streamOutput) {
    if (fileOutput) {
      // Gone or another file under its name: not this run's output to publish.
      if (file != nullptr && !NamesOpenFile(tempPath, file->Handle())) {
        Fail(kUniteOutputUnusable, Tr("Another run replaced the output: %s", {outputPath}));
        return false;
      }
      bool copied = false;
      // Without overwrite, a file that appeared under the final name during the run is kept.
      const bool renamed = overwrite ? MoveOrCopyFile(tempPath, outputPath, copied)
                                     : LongRenameFile(tempPath, outputPath);
      if (!renamed) {
        Fail(kUniteOutputUnusable,
             Tr("The output file cannot be renamed: %s -> %s", {tempPath, outputPath}));
        return false;
      }
      if (copied) {
        Log(Tr("%s could not be renamed: copied to %s instead",
               {FileNameOf(tempPath), FileNameOf(outputPath)}),
            kUniteLogInfo);
      }
      // The new name must last as well as the data.
      if (const int err = FlushFolder(FolderOf(outputPath))) {
        Fail(kUniteOutputUnusable, Tr("Error while writing the output %s: %s",
                                      {outputPath, std::generic_category().message(err)}));
        return false;
      }
    }
    if (ok && verified != kUniteProblemSeen) {
      if (fileOutput) RestoreMetadata(outputPath);
      if (verifyOnly) {
        Log(Translate("Verification successful"), kUniteLogInfo);
      } else if (outputStream) {
        Log(Translate("United file written to the standard output"), kUniteLogInfo);
      } else if (streamOutput) {
        Log(Tr("United file written to %s", {outputPath}), kUniteLogInfo);
      } else {
        Log(Tr("United file: %s", {outputPath}), kUniteLogInfo);
      }
      return true;
    }
    // Pieces were skipped or damaged with the user's consent: the file keeps its final name.
    outputKept = !verifyOnly;
    Fail(kUniteResultDiffers, Translate("The united file does not match the original"));
    return false;
  }
  keepTemp = true;
  outputKept = true;
  keptAsPath = tempPath;
  Fail(kUniteResultDiffers, Tr("The united file does not match the original. It was kept as %s "
                               "and no existing file was replaced",
                               {tempPath}));
  return false;
}

}  // namespace kelvra
