// The split engine's second half: turning a planned piece into a file. A piece is written under
// its temporary name, sized once, written front to back through one routine that keeps its
// CRC-32, SHA-256 and size, ended with its trailer, renamed, and optionally read back. Also the
// reuse of existing pieces ("skip") and the final patch of pieces 2 to n.
//
// The data blocks are written by the pipeline's write lane while the engine reads the next ones;
// the few bytes around them (prefix, footer, trailer) are written here once the lane is drained,
// so the file is still written front to back.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "KelvraBlockPipe.h"
#include "KelvraCore.h"
#include "KelvraCrc32.h"
#include "KelvraI18n.h"
#include "KelvraSplitRequest.h"

namespace kelvra {

namespace {

bool NameExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes a temporary piece when the writing of it ends in any other way than its rename. Declare
// it before the file: once the file is closed, its name is removed unless another run holds what
// it names now.
class TTempPieceGuard {
 public:
  explicit TTempPieceGuard(std::string tempPath) : path(std::move(tempPath)) {}
  TTempPieceGuard(const TTempPieceGuard&) = delete;
  TTempPieceGuard& operator=(const TTempPieceGuard&) = delete;
  ~TTempPieceGuard() {
    if (armed) RemoveUnheldTemporary(path);
  }
  void Arm() { armed = true; }
  void Disarm() { armed = false; }

 private:
  std::string path;
  bool armed = false;
};

// Waits, on every way out of the writing of a piece, for the writes still in flight, so that
// the piece's file outlives them. Declare it after the file.
class TWritesInFlightGuard {
 public:
  explicit TWritesInFlightGuard(TWriteLane& writeLane) : lane(writeLane) {}
  TWritesInFlightGuard(const TWritesInFlightGuard&) = delete;
  TWritesInFlightGuard& operator=(const TWritesInFlightGuard&) = delete;
  ~TWritesInFlightGuard() { lane.DrainQuietly(); }

 private:
  TWriteLane& lane;
};

}  // namespace

// ---- Identity and policies -------------------------------------------------------------------

bool TMoteurKelvra::IsSourceFile(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_dev == sourceDev && st.st_ino == sourceIno;
}

bool TMoteurKelvra::GuardAgainstSource(const std::string& path) {
  if (!IsSourceFile(path)) return true;
  Log(FormatText(Translate("Piece %d would be the source file itself: %s"),
                 {pieceNumber, sourcePath}),
      kLogError);
  Fail(kSplitErrorPieceIsSource);
  return false;
}

bool TMoteurKelvra::CheckRefused(const std::string& path) {
  if (!refuseExisting || !NameExists(path)) return true;
  Log(FormatText(Translate("Pieces already exist: %s"), {SourceNameOf(path)}), kLogError);
  Fail(kSplitErrorPiecesExist);
  return false;
}

// ---- One piece -------------------------------------------------------------------------------

void TMoteurKelvra::WritePiece(bool final) {
  if (!final) {
    if (!PlanPiece()) return;
    if (pieceNumber == 1 && !noMetadata) {
      // Piece 1 is written last; refuse now rather than after every other piece.
      if (IsSelected(1) && !CheckRefused(currentPath)) return;
      HashFirstPieceData();
      remaining -= pieceData;
      return;
    }
  } else {
    source->Seek(0);
    pieceOffset = 0;
  }
  pieceDone = 0;
  ReportProgress(-1);
  if (!IsSelected(pieceNumber)) {
    pieceSkipped = false;
    PassOverData(final);
    if (!aborted) ++piecesDone;
    return;
  }
  if (!CheckRefused(currentPath)) return;
  if (skipExisting && NameExists(currentPath) && ExistingPieceMatches()) {
    SkipExistingPiece(final);
    return;
  }
  WritePlannedPiece(final);
}

void TMoteurKelvra::SkipExistingPiece(bool final) {
  const int64_t n = pieceNumber;
  pieceSkipped = true;
  if (OnPieceBegin) OnPieceBegin(n, PrefixSize(n) + pieceData + FooterSize(), currentPath);
  PassOverData(final);
  if (aborted) return;
  pieceCrc = 0;
  pieceShaText.clear();
  pieceFileSize = LongFileSize(currentPath);
  ++piecesDone;
  ++selectedWritten;
  if (!noMetadata) Record(n).path = currentPath;
  if (OnPieceWritten) OnPieceWritten(n);
}

void TMoteurKelvra::WritePlannedPiece(bool final) {
  const int64_t n = pieceNumber;
  const std::string path = currentPath;
  const std::string temp = TempPieceName(path);
  if (!GuardAgainstSource(path) || !GuardAgainstSource(temp)) return;
  const int64_t prefix = PrefixSize(n);
  const int64_t footer = FooterSize();
  pieceSkipped = false;
  if (OnPieceBegin) OnPieceBegin(n, pieceData + prefix + footer, path);

  // A stale temporary of an interrupted run goes first; the new one is created exclusively and
  // never through a link, so nothing else can be written through its name. It is held from its
  // creation until its rename, so that another run's clean-up leaves it alone.
  TTempPieceGuard guard(temp);
  std::unique_ptr<TFile> file = CreatePieceTemporary(temp, path);
  if (!file) return;
  guard.Arm();
  TWritesInFlightGuard writesInFlight(*writer);
  file->Seek(pieceData + prefix + footer);
  file->Truncate();
  file->Seek(0);
  TFile* target = file.get();
  writer->SetTarget([target](const void* data, std::size_t length) { target->Write(data, length); },
                    target->Handle(), prefix);

  pieceCrcRunning = 0xFFFFFFFFu;
  dataCrcRunning = 0xFFFFFFFFu;
  pieceFileSize = 0;
  if (writeManifest) pieceLane->Reset();
  if (n > 1 && insertBom && !bom.empty()) WriteToPiece(*file, bom.data(), bom.size(), -1);
  if ((n > 1 && insertHeader) || (n == 1 && HeaderOnFirstSize() > 0)) {
    WriteToPiece(*file, headerStream.data(), headerStream.size(), -1);
  }
  const int64_t copied = CopyPieceData(*file, final);
  if (aborted) return;  // the guards wait for the writes in flight and remove the temporary
  writer->Drain();      // the data is in the file, or its write error is raised here
  if (copied < pieceData) {
    if (!OnPieceFailure) {
      throw std::runtime_error(Translate("Piece not fully copied; the piece will be corrupted!"));
    }
    int32_t answer = 0;
    OnPieceFailure(kPieceFailureIncomplete, n, answer);
    if (answer == 0) {
      Fail(kSplitErrorIncomplete);
      return;
    }
  }
  if (footer > 0) WriteToPiece(*file, footerStream.data(), footerStream.size(), -1);
  if (!noMetadata) WriteV4Trailer(*file, copied, final);
  if (n != 1 || noMetadata) remaining -= copied;
  if (file->Size() != pieceFileSize) file->Truncate();
  pieceCrc = ~pieceCrcRunning;
  if (writeManifest) {
    pieceShaText = Sha256DigestToHex(pieceLane->Digest());
  } else {
    pieceShaText.clear();
  }
  if (verify) {
    // The check must read the medium, not the page cache.
    if (::fdatasync(file->Handle()) != 0) {
      throw std::system_error(errno, std::generic_category(), "Unable to flush file \"" + temp + "\"");
    }
    ::posix_fadvise(file->Handle(), 0, 0, POSIX_FADV_DONTNEED);
  } else {
    // Start the writeback now, so that the flush before success finds little left to do.
    ::sync_file_range(file->Handle(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  // Still held through the rename: the file renamed is the one written, or the run says why not.
  TPlacedPiece placed;
  if (!GuardAgainstSource(path) || !CommitPiece(temp, path, file->Handle(), &placed)) return;
  guard.Disarm();
  file.reset();
  placedPieces.push_back(std::move(placed));
  if (!noMetadata) Record(n).path = path;
  if (verify && !VerifyPiece(path, pieceFileSize, pieceCrc)) {
    if (aborted) return;
    Log(FormatText(Translate("Verification failed: %s"), {path}), kLogError);
    Fail(kSplitErrorVerification);
    return;
  }
  ++piecesDone;
  ++selectedWritten;
  if (OnPieceWritten) OnPieceWritten(n);
}

std::unique_ptr<TFile> TMoteurKelvra::CreatePieceTemporary(const std::string& temp,
                                                          const std::string& path) {
  const THeldTemporary made = CreateHeldTemporary(temp);
  switch (made.result) {
    case THeldTemporaryResult::Created:
      try {
        return std::make_unique<TFile>(made.fd, temp);
      } catch (...) {
        ::close(made.fd);
        throw;
      }
    case THeldTemporaryResult::AnotherRunWrites:
      LoseToAnotherRun(Translate("Another run is writing the same piece: %s"), path);
      return nullptr;
    case THeldTemporaryResult::AnotherRunReplaced:
      LoseToAnotherRun(Translate("Another run replaced the piece: %s"), path);
      return nullptr;
    case THeldTemporaryResult::StaleStays:
    case THeldTemporaryResult::Failed: break;
  }
  throw std::system_error(made.err, std::generic_category(),
                          "Unable to create file \"" + temp + "\"");
}

void TMoteurKelvra::LoseToAnotherRun(const std::string& text, const std::string& path) {
  Log(FormatText(text, {path}), kLogError);
  Fail(kSplitErrorAnotherRun);
}

bool TMoteurKelvra::CommitPiece(const std::string& temp, const std::string& path, int tempFd,
                                TPlacedPiece* placed) {
  // The file under the final name: the one renamed, or its copy.
  const auto place = [&](bool isCopy) {
    struct stat st {};
    const int result = isCopy ? ::lstat(path.c_str(), &st) : ::fstat(tempFd, &st);
    *placed = {path, result == 0 ? st.st_dev : 0, result == 0 ? st.st_ino : 0};
    return true;
  };
  // Gone or another file under its name: another run took the name, and what it names now is
  // not this run's piece to publish.
  if (!NamesOpenFile(temp, tempFd)) {
    LoseToAnotherRun(Translate("Another run replaced the piece: %s"), path);
    return false;
  }
  if (refuseExisting) {
    // Never replaces: a piece that appeared since the check is not overwritten.
    if (LongRenameFile(temp, path)) return place(false);
    if (NameExists(path)) {
      Log(FormatText(Translate("Pieces already exist: %s"), {SourceNameOf(path)}), kLogError);
      Fail(kSplitErrorPiecesExist);
      return false;
    }
  } else {
    bool copied = false;
    if (MoveOrCopyFile(temp, path, copied)) {
      if (copied) {
        Log(FormatText(Translate("%s could not be renamed: copied to %s instead"),
                       {SourceNameOf(temp), SourceNameOf(path)}),
            kLogWarning);
      }
      return place(copied);
    }
  }
  // A refused rename may have been done all the same (a reply lost on a network file system):
  // what each name leads to now says what is this run's to record or remove.
  const bool isTempOurs = NamesOpenFile(temp, tempFd);
  const bool isPlaced = NamesOpenFile(path, tempFd);
  if (!isTempOurs && !isPlaced) {
    LoseToAnotherRun(Translate("Another run replaced the piece: %s"), path);
    return false;
  }
  Log(FormatText(Translate("The piece cannot be renamed: %s -> %s"), {temp, path}), kLogError);
  // Placed after all: the failed run removes it with its other pieces.
  if (isPlaced && place(false)) placedPieces.push_back(*placed);
  // The temporary's name goes only while it is this run's: another run may have one there now.
  if (isTempOurs) LongDeleteFile(temp);
  Fail(kSplitErrorPieceNotRenamed);
  return false;
}

// ---- The one write path and the data loops ------------------------------------------------------

void TMoteurKelvra::WriteToPiece(TFile& file, const void* data, std::size_t length,
                                 int blockIndex) {
  if (writeManifest) {
    // Handed to the piece's hashing thread before the write, so that both run at once.
    if (blockIndex >= 0) {
      pieceLane->SubmitBlock(blockIndex, length);
    } else {
      pieceLane->SubmitCopy(data, length);
    }
  }
  if (blockIndex >= 0) {
    writer->SubmitBlock(blockIndex, length);  // its target is this piece's file
  } else {
    writer->Drain();  // these bytes follow the data still in flight
    file.Write(data, length);
  }
  // The data loop has the piece CRC already when nothing precedes the data (see CopyPieceData).
  if (blockIndex >= 0 && pieceCrcFollowsData) {
    pieceCrcRunning = dataCrcRunning;
  } else {
    pieceCrcRunning = Crc32Update(data, length, pieceCrcRunning);
  }
  pieceFileSize += static_cast<int64_t>(length);
}

void TMoteurKelvra::HashSourceBlock(const uint8_t* data, std::size_t length, int blockIndex) {
  if (hashWhole) wholeLane->SubmitBlock(blockIndex, length);
  if (writeCrcFile) fileCrcRunning = Crc32Update(data, length, fileCrcRunning);
}

bool TMoteurKelvra::ReadSourceBlock(uint8_t* block, std::size_t length) {
  if (source->Read(block, length) == length) return true;
  Log(FormatText(Translate("The source file changed during the split: %s"), {sourcePath}),
      kLogError);
  Fail(kSplitErrorSourceChanged);
  return false;
}

int64_t TMoteurKelvra::CopyPieceData(TFile& file, bool final) {
  // Without a prefix, the file's CRC over the data equals the data CRC: computed once.
  pieceCrcFollowsData = pieceFileSize == 0;
  const auto blockBytes = static_cast<int64_t>(ring->BlockBytes());
  int64_t done = 0;
  while (done < pieceData && !aborted) {
    const auto length = static_cast<std::size_t>(std::min(blockBytes, pieceData - done));
    const int index = ring->Acquire();
    uint8_t* block = ring->Data(index);
    if (!ReadSourceBlock(block, length)) break;
    if (!final) HashSourceBlock(block, length, index);
    dataCrcRunning = Crc32Update(block, length, dataCrcRunning);
    WriteToPiece(file, block, length, index);
    writer->ThrowIfFailed();  // a failed write ends the piece now, not at its end
    done += static_cast<int64_t>(length);
    totalDone += static_cast<int64_t>(length);
    pieceDone += static_cast<int64_t>(length);
    ReportBlock(static_cast<int64_t>(length));
    if (aborted) break;
    ReportProgress(-1);
  }
  return done;
}

void TMoteurKelvra::HashFirstPieceData() {
  pieceDone = 0;
  const auto blockBytes = static_cast<int64_t>(ring->BlockBytes());
  int64_t done = 0;
  while (done < pieceData && !aborted) {
    const auto length = static_cast<std::size_t>(std::min(blockBytes, pieceData - done));
    const int index = ring->Acquire();
    uint8_t* block = ring->Data(index);
    if (!ReadSourceBlock(block, length)) break;
    HashSourceBlock(block, length, index);
    done += static_cast<int64_t>(length);
    pieceDone += static_cast<int64_t>(length);
    ReportBlock(static_cast<int64_t>(length));
    if (aborted) break;
    ReportProgress(-1);
  }
}

int64_t TMoteurKelvra::PassOverData(bool final) {
  int64_t passed = 0;
  if (final || (!hashWhole && !writeCrcFile)) {
    const int64_t position = source->Position();
    passed = std::clamp<int64_t>(sourceSize - position, 0, pieceData);
    source->Seek(position + passed);
    totalDone += passed;
    pieceDone += passed;
    ReportProgress(-1);
  } else {
    const auto blockBytes = static_cast<int64_t>(ring->BlockBytes());
    while (passed < pieceData && !aborted) {
      const auto length = static_cast<std::size_t>(std::min(blockBytes, pieceData - passed));
      const int index = ring->Acquire();
      uint8_t* block = ring->Data(index);
      if (!ReadSourceBlock(block, length)) break;
      HashSourceBlock(block, length, index);
      passed += static_cast<int64_t>(length);
      totalDone += static_cast<int64_t>(length);
      pieceDone += static_cast<int64_t>(length);
      ReportBlock(static_cast<int64_t>(length));
      if (aborted) break;
      ReportProgress(-1);
    }
  }
  if (pieceNumber != 1 || noMetadata) remaining -= passed;
  return passed;
}

TSHA256Digest TMoteurKelvra::WholeFileDigest() {
  return wholeLane ? wholeLane->Digest() : TSHA256Digest{};
}

// ---- Trailer ---------------------------------------------------------------------------------

void TMoteurKelvra::WriteV4Trailer(TFile& file, int64_t dataBytes, bool final) {
  const int64_t n = pieceNumber;
  TV4Body body = trailerTemplate;
  body.pieceIndex = static_cast<uint32_t>(n);
  if (final) {
    body.pieceCount = static_cast<uint32_t>(piecesDone + 1);
    SetV4Flag(body, kV4FlagLastPiece, piecesDone == 0);
    SetV4Flag(body, kV4FlagHasFileSha256, true);
    body.offset = 0;
    body.fileSha256 = WholeFileDigest();
  } else {
    body.pieceCount = 0;
    SetV4Flag(body, kV4FlagLastPiece, remaining - dataBytes <= 0);
    body.offset = pieceOffset;
  }
  body.pieceSize = dataBytes;
  body.prefixLength = static_cast<uint32_t>(PrefixSize(n));
  body.suffixLength = static_cast<uint32_t>(FooterSize());
  body.pieceCrc32 = ~dataCrcRunning;
  body.reservedAt56 = 0;
  body.reservedAt68 = 0;
  if (!final) {
    TPieceRecord& record = Record(n);
    record.trailerWritten = true;
    record.crcBeforeTrailer = pieceCrcRunning;
    if (writeManifest) record.shaBeforeTrailer = std::make_unique<TSHA256Context>(pieceLane->Snapshot());
  }
  const std::vector<uint8_t> bytes = BuildV4Trailer(body);
  if (static_cast<int64_t>(bytes.size()) != plannedTrailerSize) {
    Log(FormatText(Translate("V4 trailer of %d bytes, %d planned"), {bytes.size(), plannedTrailerSize}),
        kLogWarning);
  }
  WriteToPiece(file, bytes.data(), bytes.size(), -1);
}

// ---- Checks ----------------------------------------------------------------------------------

bool TMoteurKelvra::VerifyPiece(const std::string& path, int64_t /*size*/, uint32_t crc) {
  try {
    TFile file(path, TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::Read);
    if (file.Size() != pieceFileSize) return false;
    ::posix_fadvise(file.Handle(), 0, 0, POSIX_FADV_DONTNEED);
    uint32_t running = 0xFFFFFFFFu;
    const int index = ring->Acquire();
    uint8_t* block = ring->Data(index);
    for (;;) {
      const std::size_t got = file.Read(block, ring->BlockBytes());
      if (got == 0) break;
      running = Crc32Update(block, got, running);
      ReportBlock(static_cast<int64_t>(got));
      if (aborted) return false;
    }
    return ~running == crc;
  } catch (const std::system_error&) {
    return false;
  }
}

bool TMoteurKelvra::ExistingPieceMatches() {
  const int64_t n = pieceNumber;
  const std::string& path = currentPath;
  const int64_t expected =
      FooterSize() + pieceData + PrefixSize(n) + (noMetadata ? 0 : TrailerSize(n));
  const int64_t size = LongFileSize(path);
  std::string reason;
  if (size != expected) {
    reason = FormatText(Translate("%d bytes, %d expected"), {size, expected});
  } else if (noMetadata) {
    return true;
  } else {
    TV4Body body;
    int64_t bodyLength = 0;
    bool found = false;
    if (!ReadV4Trailer(path, &body, &bodyLength, &found, nullptr) ||
        static_cast<int64_t>(body.pieceIndex) != n || body.pieceSize != pieceData ||
        (n == 1 && static_cast<int64_t>(body.pieceCount) != piecesDone + 1)) {
      reason = Translate("no matching Kelvra metadata");
    } else if (!SameSetId(body.id, setId)) {
      reason = Translate("piece of another set");
    } else {
      return true;
    }
  }
  Log(FormatText(Translate("Existing piece %s does not match this run (%s): written again"),
                 {SourceNameOf(path), reason}),
      kLogWarning);
  return false;
}

// ---- Final patch -----------------------------------------------------------------------------

bool TMoteurKelvra::PatchFinalTrailers() {
  if (noMetadata || !fixedSize || piecesDone <= 1) return true;
  const TSHA256Digest digest = WholeFileDigest();
  pieceTable.resize(static_cast<std::size_t>(piecesDone) + 1);
  // The pieces this run placed, by name: a set may have millions of them.
  std::unordered_map<std::string_view, const TPlacedPiece*> placedByPath;
  placedByPath.reserve(placedPieces.size());
  for (const TPlacedPiece& piece : placedPieces) placedByPath.emplace(piece.path, &piece);
  for (int64_t n = 2; n <= piecesDone && !aborted; ++n) {
    TPieceRecord& record = pieceTable[static_cast<std::size_t>(n)];
    const std::string path =
        record.path.empty() ? destFolder + "/" + PieceName(n) : record.path;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto byPath = placedByPath.find(path);
    const TPlacedPiece* placed = byPath != placedByPath.end() ? byPath->second : nullptr;
    try {
      TKVFileStream stream(path, kFmOpenReadWrite | kFmShareDenyWrite);
      // A piece this run placed is patched only while the name still leads to it: another run
      // may have put its own file there since it was last looked at.
      if (placed != nullptr) {
        struct stat opened {};
        if (::fstat(stream.Handle(), &opened) != 0 || opened.st_dev != placed->dev ||
            opened.st_ino != placed->ino) {
          LoseToAnotherRun(Translate("Another run replaced the piece: %s"), path);
          return false;
        }
      }
      TV4Body body;
      int64_t bodyLength = 0;
      bool found = false;
      if (!ReadV4Trailer(stream, &body, &bodyLength, &found, nullptr)) continue;
      if (!SameSetId(body.id, setId)) continue;
      body.pieceCount = static_cast<uint32_t>(piecesDone);
      body.fileSha256 = digest;
      SetV4Flag(body, kV4FlagHasFileSha256, true);
      const std::vector<uint8_t> bytes = BuildV4Trailer(body);
      // A trailer of another length would shift the data or leave bytes behind.
      if (static_cast<int64_t>(bytes.size()) != bodyLength + static_cast<int64_t>(kV4LocatorSize)) {
        continue;
      }
      stream.Seek(-static_cast<int64_t>(bytes.size()), TSeekOrigin::End);
      stream.Write(bytes.data(), bytes.size());
      if (record.trailerWritten) {
        record.finalCrc = ~Crc32Update(bytes.data(), bytes.size(), record.crcBeforeTrailer);
        if (writeManifest && record.shaBeforeTrailer) {
          TSHA256Context context = *record.shaBeforeTrailer;
          Sha256Update(context, bytes.data(), bytes.size());
          TSHA256Digest pieceDigest{};
          Sha256Final(context, pieceDigest);
          record.finalSha = Sha256DigestToHex(pieceDigest);
        }
        record.finalKnown = true;
      }
    } catch (const std::exception& e) {
      Log(FormatText(Translate("Piece %d could not take the final count and hashes: %s"),
                     {n, e.what()}),
          kLogWarning);
    }
  }
  return true;
}

}  // namespace kelvra
