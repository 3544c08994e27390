// TKelvraThread: the run, the engine's events turned into the owner's, progress, pause and
// throttling, and the questions.

#include "KelvraThread.h"

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#include "KelvraFileAPI.h"
#include "KelvraI18n.h"

namespace kelvra {

// Runs one split on a worker thread and turns what the engine reports into events, questions and
// results for the owner. The constructor hooks the engine's callbacks to private handlers; Execute
// then calls Split, during which those handlers report progress, record pieces, hold the work back
// between blocks and fetch answers from the owner. When Split returns, Execute settles status,
// code and message, finishes or cleans up the output, and raises OnDone last. The piece lists, the
// stop flag and the last error text gathered by the handlers are what that final stage works from.
TKelvraThread::TKelvraThread(TSyncQueue& ownerQueue)
    : TWorkerThread(ownerQueue, kDefaultStackBytes),
      sfu(DefaultCompanionOptions()),
      engine(std::make_unique<TMoteurKelvra>()) {
  WireEngine();
}

// Stop belongs in this destructor: the running thread uses the engine and other members, which are
// destroyed once this body ends, and from the base destructor the virtual DetachEvents would no
// longer reach this class.
TKelvraThread::~TKelvraThread() { Stop(); }

void TKelvraThread::WireEngine() {
  TMoteurKelvra& e = *engine;
  e.OnBlockDone = [this](int64_t bytes) { BlockDone(bytes); };
  e.OnFirstPieceReserve = [this](int64_t /*plannedData*/, int64_t& reserve) {
    // Evaluated when the engine asks, not when wired, so createMorvel, selfUnitingProgram and sfu
    // may still be filled in after construction.
    reserve = createMorvel && !engine->textMode ? CompanionSize(selfUnitingProgram, sfu) : 0;
  };
  e.OnPercent = [this](int32_t piecePercent, int32_t totalPercent, TMoteurKelvra&) {
    PercentDone(piecePercent, totalPercent);
  };
  e.OnPieceBegin = [this](int64_t number, int64_t fileSize, const std::string& path) {
    PieceBegun(number, fileSize, path);
  };
  e.OnPieceWritten = [this](int64_t number) { PieceWritten(number); };
  e.OnMessage = [this](const std::string& text, int32_t level) { EngineMessage(text, level); };
  e.OnPieceFailure = [this](int32_t kind, int64_t piece, int32_t& answer) {
    PieceFailure(kind, piece, answer);
  };
  e.OnDiskRequest = [this](int64_t piece, int32_t kind, int64_t size, std::string& folder) {
    DiskRequest(piece, kind, size, folder);
  };
  e.OnFreeSpace = [this](const std::string& folder) { return FreeSpace(folder); };
}

void TKelvraThread::DetachEvents() {
  OnProgress = nullptr;
  OnPieceStart = nullptr;
  OnPieceEnd = nullptr;
  OnLog = nullptr;
  OnDone = nullptr;
  OnAskUser = nullptr;
  OnPaused = nullptr;
}

void TKelvraThread::Abort() {
  // The engine is told first, so a worker that the base call wakes from a wait finds its engine
  // already stopping.
  engine->Abort();
  TWorkerThread::Abort();
}

void TKelvraThread::PauseWork() {
  const int32_t now = status.load();
  if (now == kSplitStatusDone || now == kSplitStatusStopped || now == kSplitStatusFailed) return;
  TWorkerThread::PauseWork();
}

void TKelvraThread::SetClockForTests(TSplitClock testClock) {
  progress.SetClock(std::move(testClock));
}

void TKelvraThread::Log(const std::string& text, int32_t level) {
  if (text.empty()) return;
  RaiseEvent(OnLog, *this, text, level);
}

// ---- The run ---------------------------------------------------------------------------------

void TKelvraThread::Execute() {
  status.store(kSplitStatusRunning);
  // throttleBase must be on the clock of progress, because ThrottleUntil compares its deadlines
  // with progress.NowMs().
  throttleBase = progress.Begin();
  throttledBytes = 0;

  std::optional<std::string> failure;
  const bool ok = RunUnlessAborted([this] { return engine->Split(); }, &failure);

  if (ok) {
    // From here PauseWork is ignored, although the companion app and files are still to be
    // written. An abort during that stage skips the steps not yet begun, but the result stays
    // kSplitCodeOk.
    status.store(kSplitStatusDone);
    resultCode = kSplitCodeOk;
    TakeFinalChecksums();
    SortPieces();
    if (createMorvel && !Aborted()) CreateSelfUnitingApp();
    if ((writeCrcFile || writeManifest || writeJoinScript) && !Aborted()) WriteCompanionFiles();
    resultMessage.clear();
  } else {
    // A stop is tested before any failure, so an error text or errorKind left behind by the
    // interrupted engine does not turn it into a failed job.
    if (Aborted() || stoppedAtDisk) {
      status.store(kSplitStatusStopped);
      resultCode = kSplitCodeStopped;
      resultMessage = stoppedAtDisk ? Translate("Split stopped at a disk request")
                                    : Translate("Split aborted");
    } else {
      status.store(kSplitStatusFailed);
      if (failure) {
        resultCode = kSplitCodeFailed;
        resultMessage = *failure;
      } else {
        const TSplitJobError error = SplitErrorForKind(engine->errorKind, *engine, lastEngineError);
        resultCode = error.code;
        resultMessage = error.message;
      }
    }
    if (engine->fixedSize) {
      // Only files this run put under a piece's name go (see RemovePlacedPieces).
      for (const std::string& path : engine->RemovePlacedPieces()) {
        Log(FormatText(Translate("Could not delete %s"), {path}), kLogError);
      }
    } else if (begunPieceCount > 0 || piece1Started) {
      // piece1Started is tested as well because a kept piece 1 sets it without raising
      // begunPieceCount.
      DescribeSpannedSet(resultCode);
    }
  }

  done = ok;
  if (ok) {
    totalPieces = static_cast<int32_t>(std::min<int64_t>(engine->selectedWritten, INT32_MAX));
  } else if (!engine->fixedSize) {
    // A failed spanned set keeps its pieces, so this counts those begun, which can include an
    // unfinished last one. A failed fixed-size set reports 0.
    totalPieces = static_cast<int32_t>(std::min<int64_t>(begunPieceCount, INT32_MAX));
  } else {
    totalPieces = 0;
  }
  resultBytes = engine->sourceSize;
  // The results are stored before this return, so they can be read after Finished() even when
  // OnDone is not raised.
  if (Terminated()) return;
  RaiseEvent(OnDone, *this, done, resultCode, resultMessage, totalPieces, resultBytes);
}

// ---- Progress --------------------------------------------------------------------------------

void TKelvraThread::PercentDone(int32_t piecePercent, int32_t totalPercent) {
  if (progress.ShouldReport(piecePercent, totalPercent, engine->totalDone, engine->sourceSize)) {
    RaiseEvent(OnProgress, *this, piecePercent, totalPercent);
  }
}

// ---- Pause and throttle ----------------------------------------------------------------------

void TKelvraThread::ReportPaused(bool paused) {
  pausedNow = paused;
  RaiseEvent(OnPaused, *this, paused);
}

int64_t TKelvraThread::PauseGate() {
  if (!Paused() || Aborted()) return 0;
  const int64_t pausedMs = progress.TimePause(
      [this] { WaitWhilePaused([this](bool paused) { ReportPaused(paused); }); });
  // Moves the rate limit's start by the time paused. Without this, a 10 s pause at 1000 bytes/s
  // would leave the deadlines 10 s behind and let about 10000 bytes through unthrottled.
  throttleBase += pausedMs;
  return pausedMs;
}

void TKelvraThread::ThrottleUntil(int64_t deadlineMs) {
  const int64_t waitMs = deadlineMs - progress.NowMs();
  if (waitMs <= 0) return;
  int64_t pausedMs = 0;
  if (progress.Clock().waitMs) {
    pausedMs = progress.Clock().waitMs(waitMs);
  } else {
    // The deadline is on the clock of progress, which tests may replace, so only the remaining
    // time is carried over to TickMs().
    pausedMs = ThrottleWait(TickMs() + waitMs, [this](bool paused) { ReportPaused(paused); });
  }
  throttleBase += pausedMs;
  progress.AddPausedMs(pausedMs);
}

void TKelvraThread::BlockDone(int64_t bytes) {
  PauseGate();
  if (Aborted() || (throttleBytesPerSec <= 0 && throttlePauseMs <= 0)) return;
  // The total is cumulative and measured from throttleBase, so a block that took too long shortens
  // the next waits and the average rate holds.
  throttledBytes += bytes;
  if (throttleBytesPerSec > 0) {
    ThrottleUntil(throttleBase + MillisecondsFor(throttledBytes, throttleBytesPerSec));
  }
  if (throttlePauseMs > 0 && !Aborted()) {
    ThrottleUntil(progress.NowMs() + throttlePauseMs);
    // Keeps the fixed pause on top of the rate limit. With 1000-byte blocks, 1000 bytes/s and a
    // 200 ms pause, block 1 ends at 1000 + 200 = 1200 ms and the base becomes 200; block 2 is then
    // due at 200 + 2000 = 2200 and ends at 2400.
    throttleBase += throttlePauseMs;
  }
}

// ---- Pieces and messages -----------------------------------------------------------------------

void TKelvraThread::PieceBegun(int64_t number, int64_t fileSize, const std::string& path) {
  // Remembered until PieceWritten, which stores it beside the piece's entry.
  currentSkipped = engine->pieceSkipped;
  if (!currentSkipped) {
    ++begunPieceCount;
    currentPiece = number;
  }
  if (number == 1) piece1Started = true;
  RaiseEvent(OnPieceStart, *this, number, path, fileSize);
}

void TKelvraThread::PieceWritten(int64_t number) {
  // Zero means no piece is in progress; a run that breaks off inside a piece leaves its number
  // here.
  currentPiece = 0;
  if (number == 1) {
    piece1Done = true;
  } else {
    // Piece 1 has its own flag and stays out of this text: after pieces 1, 2 and 3 it reads "2,
    // 3".
    if (!completedList.empty()) completedList += ", ";
    completedList += std::to_string(number);
  }
  TMorvelPieceEntry entry;
  entry.number = static_cast<uint32_t>(number);
  entry.name = SourceNameOf(engine->currentPath);
  entry.size = engine->pieceFileSize;
  entry.crc32 = engine->pieceCrc;
  // pieces, skipped and pieceSha256 grow together, one element per piece, so an index means the
  // same piece in all three. Any reordering must move them together.
  pieces.push_back(entry);
  skipped.push_back(currentSkipped);
  pieceSha256.push_back(engine->pieceShaText);
  RaiseEvent(OnPieceEnd, *this, number, entry.name, entry.size, entry.crc32);
}

void TKelvraThread::EngineMessage(const std::string& text, int32_t level) {
  if (text.empty()) return;
  if (level >= kLogError) lastEngineError = text;
  Log(text, level);
}

int64_t TKelvraThread::FreeSpace(const std::string& folder) {
  int64_t freeBytes = 0;
  if (hasFreeBytesList && HookedFreeBytes(freeBytesList, folder, &freeBytes)) return freeBytes;
  return LongFreeBytes(folder);
}

// ---- Questions ---------------------------------------------------------------------------------

int32_t TKelvraThread::AskUser(const std::string& queryType, int64_t param,
                               int64_t remainingBytes, std::string& path) {
  const std::string askedPath = path;
  const TAskReply reply = AskOwnerAndWait([&](int askId) {
    // Calling a copy keeps the handler alive even if it clears or replaces OnAskUser while it
    // runs.
    auto handler = OnAskUser;
    if (!handler) return false;
    handler(*this, askId, queryType, param, askedPath, remainingBytes);
    return true;
  });
  const std::string answered = TrimAnswer(reply.path);
  if (!answered.empty()) path = answered;
  return reply.answer;
}

// folder carries the answer back: unchanged or replaced to go on, emptied to refuse. Unknown
// kinds, and a space request whose size is not positive, are refused without a question.
void TKelvraThread::DiskRequest(int64_t piece, int32_t kind, int64_t size, std::string& folder) {
  std::string path = folder;
  switch (kind) {
    case kDiskRequestNext:
    case kDiskRequestFirst: {
      if (kind == kDiskRequestFirst && engine->noMetadata) return;  // nothing to put back
      const bool isNext = kind == kDiskRequestNext;
      const int32_t answer =
          isNext ? AskUser(kAskNextDisk, piece, engine->remaining, path)
                 : AskUser(kAskFirstPiece, 1, engine->firstPieceData, path);
      if (answer == 1) {
        folder = path;
      } else {
        // An abort also answers 0; only a real answer is "stopped at a disk request".
        if (!Aborted()) stoppedAtDisk = true;
        folder.clear();
      }
      return;
    }
    case kDiskRequestNoSpace:
      // A path given with the answer lands in the local copy and is dropped. Refusing here leaves
      // stoppedAtDisk unset, unlike refusing a disk change.
      if (size > 0 && AskUser(kAskNotEnoughSpace, size, 0, path) == 1) return;  // same folder
      folder.clear();
      return;
    default:
      folder.clear();
      return;
  }
}

void TKelvraThread::PieceFailure(int32_t kind, int64_t piece, int32_t& answer) {
  answer = 0;
  if (kind != kPieceFailureIncomplete) return;
  std::string path = engine->currentPath;
  // Any answer other than 1 becomes 0, and a returned path is ignored.
  answer = AskUser(kAskPieceNotCopied, piece, 0, path) == 1 ? 1 : 0;
}

}  // namespace kelvra
