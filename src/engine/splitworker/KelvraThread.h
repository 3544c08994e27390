// The split worker: runs one split engine (TMoteurKelvra) on a thread of its own and is the only
// way the engine reaches its owner. It turns the engine's events into the owner's seven events
// (run on the owner's thread through its TSyncQueue), throttles and pauses the work between
// blocks, asks the owner questions (next disk, not enough space, piece not copied) and waits for
// the answers by ask id, maps the engine's failure kinds to job codes, cleans up after a failed
// run and, after a good one, writes the Self-Uniting app and the companion files.
//
// Life cycle: PrepareSplit (KelvraRun.h) creates the worker suspended and fills the engine and the
// settings below; the owner sets the events, calls Start(), pumps its queue, reads the results in
// OnDone (or once Finished()), and frees the worker when the next job starts or when it ends. The
// thread never frees the worker. Freeing it detaches the events, aborts and joins while pumping.
//
// What a failed run leaves: in a fixed-size set, the pieces this run put in place are removed (a
// file that already stood under a piece's name and was never replaced is kept); temporary
// ".kvpart" files are removed by the engine. A spanned set keeps its pieces and the log says
// which ones are complete.
//
// Threads: see TWorkerThread. Settings and events are owner data fixed before Start(); results
// are written by the worker and read by the owner inside an event or after Finished().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KelvraCore.h"
#include "KelvraSfuDesc.h"
#include "KelvraWorker.h"
#include "KelvraWorkerProgress.h"  // TSplitProgress, TSplitClock, TWorkerProgress

namespace kelvra {

using TKelvraStringArray = std::vector<std::string>;
using TKelvraBoolArray = std::vector<bool>;

// Job codes of a split (the values the bridge, the MCP server and the command line pass on).
constexpr int32_t kSplitCodeOk = 0;
constexpr int32_t kSplitCodeFailed = -32000;          // exception or unknown failure
constexpr int32_t kSplitCodeSourceUnreadable = -32001;
constexpr int32_t kSplitCodeDestUnusable = -32002;
constexpr int32_t kSplitCodeNoSpace = -32003;
constexpr int32_t kSplitCodeStopped = -32004;         // aborted, or stopped at a disk question
constexpr int32_t kSplitCodePiecesExist = -32005;
constexpr int32_t kSplitCodePatternNotFound = -32006;
constexpr int32_t kSplitCodeIncomplete = -32007;
constexpr int32_t kSplitCodeVerification = -32008;
constexpr int32_t kSplitCodeSourceChanged = -32009;
constexpr int32_t kSplitCodeInvalidParams = -32602;

// TKelvraThread::Status().
constexpr int32_t kSplitStatusCreated = 0;
constexpr int32_t kSplitStatusRunning = 1;
constexpr int32_t kSplitStatusDone = 2;
constexpr int32_t kSplitStatusStopped = 3;  // aborted or stopped at a disk question
constexpr int32_t kSplitStatusFailed = 4;

// Question kinds (OnAskUser's queryType; kAskNotEnoughSpace is shared with the join worker).
// Answer 1 goes on; anything else stops.
inline constexpr const char* kAskNextDisk = "nextDiskRequired";
inline constexpr const char* kAskFirstPiece = "firstPiece";
inline constexpr const char* kAskPieceNotCopied = "pieceNotCopied";

// A job code with its translated message.
struct TSplitJobError {
  int32_t code = kSplitCodeOk;
  std::string message;
};
// The job code and message of a run that failed with the engine's errorKind (the engine's
// destFolder, spaceFolder, missingBytes and sourcePath fill the messages). engineMessage is the
// engine's last error text: kinds 8 (a piece would be the source), 9 (pieces exist), 10 (too
// many pieces) and 11 (another run took a piece's name) report it as it stands.
TSplitJobError SplitErrorForKind(int32_t errorKind, const TMoteurKelvra& engine,
                                 const std::string& engineMessage);

// One entry of the free-space test hook KELVRA_TEST_FREE_BYTES ("folder=bytes;folder=bytes").
struct TFreeBytesEntry {
  std::string folder;
  std::string bytes;  // read as a 64-bit number when used; 0 when unreadable
};
using TFreeBytesList = std::vector<TFreeBytesEntry>;
// Entries without "=" are left out.
TFreeBytesList ParseFreeBytesHook(const std::string& value);
// The free space the hook gives the folder: the entry's bytes less the sizes of the files (not
// folders) directly in it, at least 0; false when no entry names the folder. An entry names it
// when the two are the same folder (by identity), or the same text without trailing "/".
bool HookedFreeBytes(const TFreeBytesList& list, const std::string& folder, int64_t* freeBytes);

// The SHA-256 of a whole file as 64 lowercase hexadecimal digits, read in 64 KiB blocks. False
// with an empty hex and the reason in *error when the file cannot be opened or read.
bool Sha256OfFile(const std::string& path, std::string* hex, std::string* error);

class TKelvraThread : public TWorkerThread {
 public:
  // ---- Owner events: owner's thread only; set before Start(), detached by ClearEvents(). ----
  std::function<void(TKelvraThread& sender, int32_t piecePercent, int32_t totalPercent)>
      OnProgress;  // Progress() holds the figures
  std::function<void(TKelvraThread& sender, int64_t number, const std::string& path,
                     int64_t size)>
      OnPieceStart;
  std::function<void(TKelvraThread& sender, int64_t number, const std::string& name,
                     int64_t size, uint32_t crc32)>
      OnPieceEnd;
  std::function<void(TKelvraThread& sender, const std::string& text, int32_t level)> OnLog;
  std::function<void(TKelvraThread& sender, bool ok, int32_t code, const std::string& message,
                     int32_t totalPieces, int64_t totalBytes)>
      OnDone;
  // Answer with AnswerAsk(askId, answer, path): 1 goes on, anything else stops; a non-blank
  // path replaces the destination folder (disk questions). The worker waits without time-out.
  std::function<void(TKelvraThread& sender, int askId, const std::string& queryType,
                     int64_t param, const std::string& path, int64_t remainingBytes)>
      OnAskUser;
  std::function<void(TKelvraThread& sender, bool paused)> OnPaused;

  // ---- Settings: filled by the preparation (or a test) before Start(). ----
  bool createMorvel = false;          // write the Self-Uniting app after a good split
  std::string selfUnitingProgram;     // the companion joiner to copy
  TMorvelCompanionOptions sfu;        // its options (DefaultCompanionOptions)
  bool writeCrcFile = false;
  bool writeManifest = false;
  bool writeJoinScript = false;
  int64_t throttleBytesPerSec = 0;    // 0: no rate limit
  int64_t throttlePauseMs = 0;        // pause after each block; 0: none
  std::string companionPrefix;        // rename prefix of the companion files ("(2) ") or empty
  bool hasFreeBytesList = false;      // KELVRA_TEST_FREE_BYTES is in force
  TFreeBytesList freeBytesList;

  // A suspended worker with its engine; no thread until Start().
  explicit TKelvraThread(TSyncQueue& ownerQueue);
  // Stops the worker (events detached, aborted, joined while pumping the owner's queue).
  ~TKelvraThread() override;

  // The engine: its settings are the owner's before Start(); afterwards only Abort() (through
  // this worker) touches it until Finished().
  TMoteurKelvra& Engine() { return *engine; }
  const TMoteurKelvra& Engine() const { return *engine; }

  // Any thread: stops the engine at its next block and ends every wait (a pending question is
  // answered 0).
  void Abort() override;
  // Ignored once the run has ended; otherwise as TWorkerThread::PauseWork().
  void PauseWork() override;

  // Owner's thread, before Start(): replaces the clock (tests).
  void SetClockForTests(TSplitClock clock);

  // ---- Results: written by the worker; read inside an event or after Finished(). ----
  int32_t Status() const { return status.load(); }
  const TSplitProgress& Progress() const { return progress.Figures(); }  // inside OnProgress
  const TMorvelPieceList& Pieces() const { return pieces; }    // written or kept, by number
  const TKelvraBoolArray& Skipped() const { return skipped; }  // kept rather than written
  const TKelvraStringArray& PieceSha256() const { return pieceSha256; }
  const TMorvelEmitResult& Companion() const { return companion; }
  const std::string& ManifestPath() const { return manifestPath; }
  const std::string& CrcPath() const { return crcPath; }
  const std::string& JoinBatPath() const { return joinBatPath; }
  const std::string& JoinShPath() const { return joinShPath; }
  bool Done() const { return done; }
  int32_t ResultCode() const { return resultCode; }
  const std::string& ResultMessage() const { return resultMessage; }
  int32_t TotalPieces() const { return totalPieces; }
  int64_t ResultBytes() const { return resultBytes; }
  bool StoppedAtDisk() const { return stoppedAtDisk; }

 protected:
  void Execute() override;
  void DetachEvents() override;

 private:
  void WireEngine();
  // Engine events (worker's thread).
  void BlockDone(int64_t bytes);
  void PercentDone(int32_t piecePercent, int32_t totalPercent);
  void PieceBegun(int64_t number, int64_t fileSize, const std::string& path);
  void PieceWritten(int64_t number);
  void EngineMessage(const std::string& text, int32_t level);
  void PieceFailure(int32_t kind, int64_t piece, int32_t& answer);
  void DiskRequest(int64_t piece, int32_t kind, int64_t size, std::string& folder);
  int64_t FreeSpace(const std::string& folder);
  // Pause and throttle.
  int64_t PauseGate();
  void ThrottleUntil(int64_t deadlineMs);
  void ReportPaused(bool paused);
  // Questions.
  int32_t AskUser(const std::string& queryType, int64_t param, int64_t remainingBytes,
                  std::string& path);
  void Log(const std::string& text, int32_t level);
  // After the run (KelvraThreadFinish.cpp).
  void TakeFinalChecksums();
  void SortPieces();
  void DescribeSpannedSet(int32_t code);
  void CreateSelfUnitingApp();
  void WriteCompanionFiles();
  void WriteManifestFile(const std::string& folder, const std::string& sourceName);
  void WriteCrcFileNow(const std::string& folder, const std::string& sourceName);
  void WriteJoinScripts(const std::string& folder, const std::string& sourceName);

  // Constant after construction.
  std::unique_ptr<TMoteurKelvra> engine;

  // Written by both threads.
  std::atomic<int32_t> status{kSplitStatusCreated};

  // Worker's thread only; readable by the owner inside an event or once Finished().
  TWorkerProgress progress;  // its clock: owner's thread before Start()
  int64_t throttleBase = 0;
  int64_t throttledBytes = 0;
  bool pausedNow = false;
  bool stoppedAtDisk = false;
  std::string lastEngineError;
  TMorvelPieceList pieces;
  TKelvraBoolArray skipped;
  TKelvraStringArray pieceSha256;
  int64_t begunPieceCount = 0;  // pieces this run began to write (kept ones not counted)
  bool currentSkipped = false;
  std::string completedList;
  int64_t currentPiece = 0;
  bool piece1Started = false;
  bool piece1Done = false;
  TMorvelEmitResult companion;
  std::string manifestPath;
  std::string crcPath;
  std::string joinBatPath;
  std::string joinShPath;
  bool done = false;
  int32_t resultCode = kSplitCodeOk;
  std::string resultMessage;
  int32_t totalPieces = 0;
  int64_t resultBytes = 0;
};

}  // namespace kelvra
