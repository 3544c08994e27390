// TMorvelRunner runs one join at a time for the companion joiner's windows: it starts a join
// worker for a piece and an output, turns the worker's events into its own on the main thread,
// keeps the launcher entry up to date through the notifier, asks the worker's questions with
// boxes and a file dialog, and maps the outcome to the program's exit codes. RunQuiet is the
// join without any window ("-n -q").
//
// Questions and the end are handed to the main thread again as deferred calls, so that no box is
// opened inside a synchronised call; the owner sees OnDone after the worker's last event.
//
// Borrows the loop, the dialogs and the notifier's desktop and timers: all must outlive it.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "KelvraMorvelDialogs.h"
#include "KelvraMorvelLoop.h"
#include "KelvraNotify.h"
#include "KelvraWorkerProgress.h"
#include "MorvelThread.h"

namespace kelvra {

// Exit codes of Morvel (shared with the console joiner).
constexpr int32_t kMorvelExitOk = 0;
constexpr int32_t kMorvelExitUsage = 1;
constexpr int32_t kMorvelExitSetUnreadable = 2;
constexpr int32_t kMorvelExitPieceProblem = 3;
constexpr int32_t kMorvelExitOutputProblem = 4;
constexpr int32_t kMorvelExitResultDiffers = 5;
constexpr int32_t kMorvelExitAborted = 6;
constexpr int32_t kMorvelExitOther = 7;

// "Cancel the unite? ..." with Stop and Continue (the default); true for Stop.
bool ConfirmCancel(TMorvelDialogs& dialogs, const std::string& caption);

class TMorvelRunner {
 public:
  TMorvelRunner(TMorvelLoop& loop, TMorvelDialogs& dialogs, TNotifierDesktop& notifierDesktop,
                TNotifierTimers& notifierTimers);
  // Removes its deferred calls and stops a running worker (its temporary output is removed).
  ~TMorvelRunner();
  TMorvelRunner(const TMorvelRunner&) = delete;
  TMorvelRunner& operator=(const TMorvelRunner&) = delete;

  // Loads the set of piece and starts the join into output ("" the set's folder and original
  // name). False when a job runs (nothing changes) or the set cannot be loaded (ExitCode() 2,
  // Message() the reason).
  bool Start(const std::string& piece, const std::string& output, bool overwrite, bool neverAsk);
  void Abort();
  // Runs the loop until the job has ended; ExitCode(). On termination of the application the
  // job is aborted and only the synchronised calls are served until it ends.
  int32_t WaitDone();

  void SetCaption(const std::string& text) { caption = text; }
  TKelvraNotifier& Notifier() { return notifier; }

  bool Running() const { return running; }
  int32_t ExitCode() const { return exitCode; }
  const std::string& Message() const { return message; }
  const std::string& OutputPath() const { return outputPath; }
  // The result matched the set's checksum.
  bool Verified() const { return verified == kUniteVerifiedSoFar; }
  // The job used every piece as it was: none skipped, short or damaged.
  bool EveryPieceSound() const { return everyPieceSound; }
  int32_t PieceCount() const { return pieceCount; }
  const TSplitProgress& Progress() const { return progress; }

  // ---- Owner events, on the main thread. ----
  std::function<void(int32_t piecePercent, int32_t totalPercent)> OnProgress;
  std::function<void(int64_t number, int32_t pieceCount, const std::string& pieceName)>
      OnPieceStart;
  // level: kUniteLogInfo or a problem.
  std::function<void(const std::string& text, int32_t level)> OnLog;
  std::function<void()> OnDone;

 private:
  void WorkerDone(bool ok, int32_t code, const std::string& text, const std::string& dest,
                  int32_t value);
  void WorkerAsks(int askId, const std::string& kind, int64_t param, const std::string& path);
  void AskPieceQuestion(int askId);
  bool QuestionStillPending(int askId) const;

  // Borrowed; constant after construction.
  TMorvelLoop& loop;
  TMorvelDialogs& dialogs;

  // Main thread only.
  TKelvraNotifier notifier;
  std::unique_ptr<TMorvelThread> thread;
  bool running = false;
  bool neverAsk = false;
  int32_t exitCode = kMorvelExitOther;
  std::string message;
  std::string outputPath;
  std::string caption;
  int32_t verified = kUniteUnverifiable;
  bool everyPieceSound = false;
  bool pieceNotSound = false;
  int32_t pieceCount = 0;
  int askId = 0;
  std::string askKind;
  std::string askPath;
  int64_t askParam = 0;
  TSplitProgress progress;
};

// The join without a window, events or questions: the exit code, with the reason in *error for
// a failure. A stop signal (SIGINT, SIGTERM) aborts it: 6, and no temporary file is left.
int32_t RunQuiet(const std::string& piece, const std::string& output, bool overwrite,
                 std::string* error);

}  // namespace kelvra
