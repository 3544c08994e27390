// TMorvelThread: the run, the engine's events turned into the owner's, progress, pause and the
// questions; and the join's job codes.

#include "MorvelThread.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

#include "KelvraI18n.h"

namespace kelvra {

namespace {

// Returns what follows the last slash, so "/sets/a.001" gives "a.001". A path without a slash
// comes back whole, and one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Kinds without a case of their own fall to kUniteCodeFailed, so a result kind added to the engine
// reads as a plain failure until it gets a line here.
int32_t ResultKindToCode(int32_t kind) {
  switch (kind) {
    case kUniteOk: return kUniteCodeOk;
    case kUniteSetUnreadable: return kUniteCodeSetUnreadable;
    case kUniteOutputUnusable: return kUniteCodeOutputUnusable;
    case kUniteOutputExists: return kUniteCodeOutputExists;
    case kUniteNoSpace: return kUniteCodeNoSpace;
    case kUnitePieceMissing: return kUniteCodePieceMissing;
    case kUnitePieceInvalid: return kUniteCodePieceInvalid;
    case kUnitePieceDamaged: return kUniteCodePieceDamaged;
    case kUnitePieceShort: return kUniteCodePieceShort;
    case kUnitePieceUnreadable: return kUniteCodePieceUnreadable;
    case kUniteResultDiffers: return kUniteCodeResultDiffers;
    case kUniteAborted: return kUniteCodeStopped;
    default: return kUniteCodeFailed;
  }
}

// The switch has no default label, so a compiler that checks enum switches can point at a kind
// left out. The empty string after it covers a value outside the enum.
const char* UniteQueryType(TUniteAskQuery kind) {
  switch (kind) {
    case uaqPieceMissing: return kAskPieceMissing;
    case uaqPieceInvalid: return kAskPieceInvalid;
    case uaqPieceShort: return kAskPieceShort;
    case uaqPieceCrcMismatch: return kAskPieceCrcMismatch;
    case uaqNotEnoughSpace: return kAskNotEnoughSpace;
  }
  return "";
}

const char* UnitePieceStatusText(int32_t status) {
  switch (status) {
    case kUnitePieceStatusSkipped: return "skipped";
    case kUnitePieceStatusShort: return "short";
    case kUnitePieceStatusDamaged: return "crcMismatch";
    default: return "ok";
  }
}

TMorvelThread::TMorvelThread(TSyncQueue& ownerQueue)
    : TWorkerThread(ownerQueue, kDefaultStackBytes),
      engine(std::make_unique<TMoteurMorvel>()),
      pausedSource(ownerQueue) {
  // The handlers capture this, so the worker must stay at one address for as long as the engine
  // can raise events.
  WireEngine();
}

TMorvelThread::~TMorvelThread() {
  TSyncQueue& queue = OwnerQueue();
  // All four conditions are needed: a thread that never started or has finished cannot be waiting,
  // and only the owner's thread, while it runs this worker's pause report, would be joining a
  // thread that waits for that same call.
  if (Started() && !Finished() && queue.IsOwnerThread() && queue.IsRunningCallOf(&pausedSource)) {
    // Joining here would wait for the pause report we are inside of: a certain deadlock.
    std::fputs("kelvra: a join worker was freed from inside its own pause report\n", stderr);
    std::abort();
  }
  pausedSource.Close();
  // The join has to happen here rather than in the base destructor: by then this class's
  // overrides, the engine and the result fields would be gone while the thread still used them.
  Stop();
}

void TMorvelThread::WireEngine() {
  TMoteurMorvel& e = *engine;
  e.OnPercent = [this](int32_t piecePercent, int32_t totalPercent) {
    PercentDone(piecePercent, totalPercent);
  };
  // The engine stands still until this handler returns, which is what makes a pause take effect
  // between two blocks.
  e.OnBlockDone = [this] { PauseGate(); };
  e.OnPieceBegin = [this](int64_t number, int64_t size, const std::string& path) {
    PieceBegun(number, size, path);
  };
  e.OnPieceDone = [this](int64_t number, const std::string& path, int64_t size, uint32_t crc32,
                         int32_t pieceStatus) { PieceDone(number, path, size, crc32, pieceStatus); };
  e.OnMessage = [this](const std::string& text, int32_t level) { EngineMessage(text, level); };
  // The engine takes the reply through the two references, so AskQuestion() must fill both before
  // it returns.
  e.OnQuestion = [this](TUniteAskQuery kind, int64_t param, const std::string& path,
                        int32_t& answer, std::string& answerPath) {
    AskQuestion(kind, param, path, answer, answerPath);
  };
}

void TMorvelThread::DetachEvents() {
  // OnPaused stays: owners that want no more pause reports detach it themselves.
  OnProgress = nullptr;
  OnPieceStart = nullptr;
  OnPieceEnd = nullptr;
  OnLog = nullptr;
  OnDone = nullptr;
  OnAskUser = nullptr;
}

void TMorvelThread::Abort() {
  // The engine is told before the base class ends the waits, so a thread woken from a pause or a
  // question meets an engine that is already aborted.
  engine->Abort();
  // After an abort no pause is reported; closing the door also releases a report waiting in the
  // owner's queue, so Stop() never waits on an owner that is going away.
  pausedSource.Close();
  TWorkerThread::Abort();
}

void TMorvelThread::PauseWork() {
  // One load serves all three comparisons. A worker not yet started passes, so it can be paused
  // ahead of Start().
  const int32_t now = status.load();
  if (now == kUniteStatusDone || now == kUniteStatusStopped || now == kUniteStatusFailed) return;
  TWorkerThread::PauseWork();
}

void TMorvelThread::SetClockForTests(TSplitClock testClock) {
  progress.SetClock(std::move(testClock));
}

// ---- The run ---------------------------------------------------------------------------------

void TMorvelThread::Execute() {
  status.store(kUniteStatusRunning);
  progress.Begin();

  std::optional<std::string> failure;
  const bool united = RunUnlessAborted([this] { return engine->Unite(); }, &failure);

  // Success is tested before the abort flag: an abort that arrives after the engine has finished
  // its work still leaves the job done, with code 0.
  if (united) {
    status.store(kUniteStatusDone);
    resultCode = kUniteCodeOk;
    resultMessage.clear();
  } else if (Aborted() || engine->resultKind == kUniteAborted) {
    status.store(kUniteStatusStopped);
    resultCode = kUniteCodeStopped;
    resultMessage = Translate("Unite aborted");
  } else {
    status.store(kUniteStatusFailed);
    // With a failure text the engine's result kind is not consulted, since the run did not end by
    // the engine's own report.
    if (failure) {
      resultCode = kUniteCodeFailed;
      resultMessage = *failure;
    } else {
      // The engine's messages are translated where they are built.
      resultCode = ResultKindToCode(engine->resultKind);
      // A run that failed without saying why must not read as a success.
      if (resultCode == kUniteCodeOk) resultCode = kUniteCodeFailed;
      resultMessage =
          engine->resultMessage.empty() ? Translate("Unite failed") : engine->resultMessage;
    }
  }

  // The status already has its end value while these plain fields are still being written. An
  // owner that polls Status() must therefore wait for OnDone or Finished() before it reads them.
  ok = united;
  totalPieces = engine->piecesDone;
  totalBytes = engine->bytesDone;
  verified = engine->verified;
  // A failed or stopped run can also name a file here, when the engine kept its output.
  if (united || engine->outputKept) {
    // A stream output has no file name; OutputPath() would name a file never written.
    dest = engine->outputStream != nullptr ? engine->outputPath : engine->OutputPath();
  } else {
    dest.clear();
  }
  // The results are stored by now, so a terminated worker skips just the event.
  if (Terminated()) return;
  RaiseEvent(OnDone, *this, ok, resultCode, resultMessage, dest, totalPieces, totalBytes,
             verified);
}

// ---- Progress --------------------------------------------------------------------------------

void TMorvelThread::PercentDone(int32_t piecePercent, int32_t totalPercent) {
  if (progress.ShouldReport(piecePercent, totalPercent, engine->bytesDone, engine->bytesTotal)) {
    RaiseEvent(OnProgress, *this, piecePercent, totalPercent);
  }
}

// ---- Pause -----------------------------------------------------------------------------------

void TMorvelThread::ReportPaused(bool paused) {
  // Set before the report goes out, so that a handler which calls PausedNow() sees the state it is
  // being told about.
  pausedNow = paused;
  pausedSource.Synchronize([&] {
    // The handler is copied before the call, so it may replace or clear OnPaused while it runs
    // without destroying the function being executed.
    auto handler = OnPaused;
    if (handler) handler(*this, paused);
  });
}

void TMorvelThread::PauseGate() {
  if (!Paused() || Aborted()) return;
  // The wait runs inside TimePause() so that progress can tell paused time from working time.
  progress.TimePause([this] { WaitWhilePaused([this](bool paused) { ReportPaused(paused); }); });
}

// ---- Pieces and messages ---------------------------------------------------------------------

void TMorvelThread::PieceBegun(int64_t number, int64_t size, const std::string& path) {
  // The owner's event takes the path before the size, the reverse of the engine's order. The path
  // is sent whole here, whereas PieceDone() cuts it to the file name.
  RaiseEvent(OnPieceStart, *this, number, path, size);
}

void TMorvelThread::PieceDone(int64_t number, const std::string& path, int64_t size,
                              uint32_t crc32, int32_t pieceStatus) {
  const std::string name = FileNameOf(path);
  const std::string statusText = UnitePieceStatusText(pieceStatus);
  RaiseEvent(OnPieceEnd, *this, number, name, size, crc32, statusText);
}

void TMorvelThread::EngineMessage(const std::string& text, int32_t level) {
  if (text.empty()) return;
  RaiseEvent(OnLog, *this, text, level);
}

// ---- Questions -------------------------------------------------------------------------------

void TMorvelThread::AskQuestion(TUniteAskQuery kind, int64_t param, const std::string& path,
                                int32_t& answer, std::string& answerPath) {
  const std::string queryType = UniteQueryType(kind);
  const TAskReply reply = AskOwnerAndWait([&](int askId) {
    // Looked up when the question is delivered, not when it is asked. Returning false reports that
    // nobody will answer, and the reply is then 0, which is neither go on nor skip, so the engine
    // stops.
    auto handler = OnAskUser;
    if (!handler) return false;
    handler(*this, askId, queryType, param, path);
    return true;
  });
  answer = reply.answer;
  answerPath = reply.path;
}

}  // namespace kelvra
