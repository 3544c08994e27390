// The join worker: runs one join (or one verification) of a TMoteurMorvel on a thread of its own
// and is the only way the engine reaches its owner. It turns the engine's events into the owner's
// events (run on the owner's thread through its TSyncQueue), sends progress at most every 100 ms,
// pauses the join between blocks, asks the owner the engine's questions (missing, foreign, short
// or damaged piece, not enough space) and waits for the answers by ask id, and reports the end
// once, with the engine's result kind turned into a job code.
//
// Life cycle: the owner creates the worker suspended, fills the engine's settings (and may call
// its LoadSet()), sets the events, calls Start(), pumps its queue, reads the results in OnDone (or
// once Finished()), and frees the worker when the next job starts or when it ends. The thread
// never frees the worker. Freeing it detaches the events, aborts and joins while pumping; the
// engine removes its temporary output, so an aborted or freed join leaves no ".kvpart" behind.
//
// Unlike the split worker, ClearEvents() leaves OnPaused attached and still delivered: an owner
// that wants no more pause reports sets OnPaused to nothing itself. Aborting (and so freeing) the
// worker cuts OnPaused off as well, so nothing reaches an owner that is going away.
//
// Threads: see TWorkerThread. Settings and events are owner data fixed before Start(); results
// are written by the worker and read by the owner inside an event or after Finished().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KelvraInspect.h"
#include "KelvraWorker.h"
#include "KelvraWorkerProgress.h"
#include "MorvelCore.h"

namespace kelvra {

// Job codes of a join (the values the bridge, the job runner and the MCP server pass on).
constexpr int32_t kUniteCodeOk = 0;
constexpr int32_t kUniteCodeFailed = -32000;          // exception or unknown result kind
constexpr int32_t kUniteCodeOutputUnusable = -32002;
constexpr int32_t kUniteCodeNoSpace = -32003;
constexpr int32_t kUniteCodeStopped = -32004;         // stopped by the user
constexpr int32_t kUniteCodeOutputExists = -32005;
constexpr int32_t kUniteCodeSetUnreadable = -32010;
constexpr int32_t kUniteCodePieceMissing = -32011;    // or cannot be opened
constexpr int32_t kUniteCodePieceInvalid = -32012;    // not the expected piece of this set
constexpr int32_t kUniteCodePieceDamaged = -32013;    // its CRC-32 or SHA-256 differs
constexpr int32_t kUniteCodePieceShort = -32014;
constexpr int32_t kUniteCodeResultDiffers = -32015;
constexpr int32_t kUniteCodePieceUnreadable = -32016;

// The job code of an engine result kind (kUnite*); kUniteCodeFailed for a kind it does not know.
int32_t ResultKindToCode(int32_t kind);

// TMorvelThread::Status().
constexpr int32_t kUniteStatusCreated = 0;
constexpr int32_t kUniteStatusRunning = 1;
constexpr int32_t kUniteStatusDone = 2;
constexpr int32_t kUniteStatusStopped = 3;  // aborted by the user
constexpr int32_t kUniteStatusFailed = 4;

// Question kinds of a join (OnAskUser's queryType), besides kAskNotEnoughSpace.
inline constexpr const char* kAskPieceMissing = "pieceMissing";
inline constexpr const char* kAskPieceInvalid = "pieceInvalid";
inline constexpr const char* kAskPieceShort = "pieceShort";
inline constexpr const char* kAskPieceCrcMismatch = "pieceCrcMismatch";
// The queryType of an engine question.
const char* UniteQueryType(TUniteAskQuery kind);

// OnPieceEnd's status text of an engine piece status (kUnitePieceStatus*): "skipped", "short",
// "crcMismatch", and "ok" for anything else.
const char* UnitePieceStatusText(int32_t status);

class TMorvelThread : public TWorkerThread {
 public:
  // ---- Owner events: owner's thread only; set before Start(). ClearEvents() detaches all but
  // OnPaused. ----
  std::function<void(TMorvelThread& sender, int32_t piecePercent, int32_t totalPercent)>
      OnProgress;  // Progress() holds the figures
  // size: the piece's data bytes.
  std::function<void(TMorvelThread& sender, int64_t number, const std::string& path,
                     int64_t size)>
      OnPieceStart;
  // name: the piece's file name without folder; size: the data bytes read; crc32: theirs;
  // status: UnitePieceStatusText().
  std::function<void(TMorvelThread& sender, int64_t number, const std::string& name,
                     int64_t size, uint32_t crc32, const std::string& status)>
      OnPieceEnd;
  // level: kUniteLogInfo or kUniteLogProblem. Empty texts are not sent.
  std::function<void(TMorvelThread& sender, const std::string& text, int32_t level)> OnLog;
  // dest: the file the join left (final or temporary name), empty when it left none or only
  // verified; "-" for an output stream. verified: the engine's kUniteUnverifiable,
  // kUniteVerifiedSoFar or kUniteProblemSeen.
  std::function<void(TMorvelThread& sender, bool ok, int32_t code, const std::string& message,
                     const std::string& dest, int64_t totalPieces, int64_t totalBytes,
                     int32_t verified)>
      OnDone;
  // Answer with AnswerAsk(askId, answer, path): kUniteAnswerGoOn (1) retries, with path naming
  // the piece when it is not empty; kUniteAnswerSkip (2) skips a missing or foreign piece;
  // anything else stops. param: the piece number, or the missing bytes for "notEnoughSpace".
  // The worker waits without time-out; without this handler every question is answered 0.
  std::function<void(TMorvelThread& sender, int askId, const std::string& queryType,
                     int64_t param, const std::string& path)>
      OnAskUser;
  std::function<void(TMorvelThread& sender, bool paused)> OnPaused;

  // A suspended worker with its engine; no thread until Start(). The engine's events are the
  // worker's; its OnFreeSpace is left to the owner (it runs on the worker's thread).
  explicit TMorvelThread(TSyncQueue& ownerQueue);
  // Stops the worker (events detached, aborted, joined while pumping the owner's queue).
  // Requires, as for Stop(): not called from inside one of this worker's events, OnPaused
  // included.
  ~TMorvelThread() override;

  // The engine: its settings are the owner's before Start(); afterwards only Abort() (through
  // this worker) touches it until Finished().
  TMoteurMorvel& Engine() { return *engine; }
  const TMoteurMorvel& Engine() const { return *engine; }

  // Any thread: stops the engine at its next block and ends every wait (a pending question is
  // answered 0). From then on OnPaused is not raised either.
  void Abort() override;
  // Ignored once the run has ended; otherwise as TWorkerThread::PauseWork(). The join notices it
  // after its current block.
  void PauseWork() override;

  // Owner's thread, before Start(): replaces the clock of progress and ETA (tests). Only nowMs
  // is used: a join has no throttle.
  void SetClockForTests(TSplitClock clock);

  // ---- Results: written by the worker; read inside an event or after Finished(). ----
  int32_t Status() const { return status.load(); }
  const TSplitProgress& Progress() const { return progress.Figures(); }  // inside OnProgress
  bool PausedNow() const { return pausedNow; }                 // as last reported by OnPaused
  bool Ok() const { return ok; }
  int32_t ResultCode() const { return resultCode; }
  const std::string& ResultMessage() const { return resultMessage; }
  const std::string& Dest() const { return dest; }
  int64_t TotalPieces() const { return totalPieces; }
  int64_t TotalBytes() const { return totalBytes; }
  int32_t Verified() const { return verified; }

 protected:
  void Execute() override;
  void DetachEvents() override;

 private:
  void WireEngine();
  // Engine events (worker's thread).
  void PercentDone(int32_t piecePercent, int32_t totalPercent);
  void PauseGate();
  void ReportPaused(bool paused);
  void PieceBegun(int64_t number, int64_t size, const std::string& path);
  void PieceDone(int64_t number, const std::string& path, int64_t size, uint32_t crc32,
                 int32_t pieceStatus);
  void EngineMessage(const std::string& text, int32_t level);
  void AskQuestion(TUniteAskQuery kind, int64_t param, const std::string& path, int32_t& answer,
                   std::string& answerPath);

  // Constant after construction.
  std::unique_ptr<TMoteurMorvel> engine;
  // OnPaused's own way to the owner: ClearEvents() closes the other one, Abort() this one.
  TSyncSource pausedSource;

  // Written by both threads.
  std::atomic<int32_t> status{kUniteStatusCreated};

  // Worker's thread only; readable by the owner inside an event or once Finished().
  TWorkerProgress progress;  // its clock: owner's thread before Start()
  bool pausedNow = false;
  bool ok = false;
  int32_t resultCode = kUniteCodeOk;
  std::string resultMessage;
  std::string dest;
  int64_t totalPieces = 0;
  int64_t totalBytes = 0;
  int32_t verified = kUniteUnverifiable;
};

}  // namespace kelvra
