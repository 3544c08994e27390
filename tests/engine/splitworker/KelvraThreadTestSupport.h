// The owner's side of a split worker in tests: prepares a split, records every event with the
// thread it ran on, pumps the queue until the worker is done.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KelvraThread.h"

namespace kelvra::test {

// Stands in for the program that owns a split worker: the handlers store what the events deliver,
// and optional hooks let a test react from inside an event. Wire comes first, then RunToEnd starts
// the worker and pumps the queue; the test reads the recorded fields afterwards. Build the
// recorder on the thread that will pump, because it takes its constructing thread as the owner's.
// It holds the results of a single run, since nothing resets the fields.
struct TRecordedProgress {
  int32_t piece = 0;
  int32_t total = 0;
  TSplitProgress figures;
};

struct TRecordedPiece {
  int64_t number = 0;
  std::string name;
  int64_t size = 0;
  uint32_t crc = 0;
};

struct TRecordedQuestion {
  int askId = 0;
  std::string queryType;
  int64_t param = 0;
  std::string path;
  int64_t remainingBytes = 0;
};

// Records the events of one worker; tests add their own reactions through the hooks.
class TSplitOwner {
 public:
  explicit TSplitOwner(TSyncQueue& ownerQueue) : queue(ownerQueue) {}

  // Wires all seven events of the worker (OnAskUser only when withQuestions).
  void Wire(TKelvraThread& worker, bool withQuestions = true) {
    // The handlers capture this, so the recorder must stay at its address and outlive the worker's
    // use of them.
    worker.OnProgress = [this](TKelvraThread& sender, int32_t piece, int32_t total) {
      Seen();
      progress.push_back({piece, total, sender.Progress()});
    };
    worker.OnPieceStart = [this](TKelvraThread& sender, int64_t number, const std::string& path,
                                 int64_t) {
      Seen();
      // Recorded before the hook runs, so a piece whose hook aborts the run is still in the list.
      started.push_back(number);
      if (onPieceStart) onPieceStart(sender, number, path);
    };
    worker.OnPieceEnd = [this](TKelvraThread& sender, int64_t number, const std::string& name,
                               int64_t size, uint32_t crc) {
      Seen();
      ended.push_back({number, name, size, crc});
      if (onPieceEnd) onPieceEnd(sender, number);
    };
    worker.OnLog = [this](TKelvraThread&, const std::string& text, int32_t level) {
      Seen();
      logs.push_back(std::to_string(level) + " " + text);
    };
    worker.OnDone = [this](TKelvraThread&, bool ok, int32_t code, const std::string& message,
                           int32_t totalPieces, int64_t totalBytes) {
      Seen();
      ++doneCount;
      doneOk = ok;
      doneCode = code;
      doneMessage = message;
      donePieces = totalPieces;
      doneBytes = totalBytes;
    };
    worker.OnPaused = [this](TKelvraThread& sender, bool paused) {
      Seen();
      pauses.push_back(paused);
      if (onPaused) onPaused(sender, paused);
    };
    if (withQuestions) {
      worker.OnAskUser = [this](TKelvraThread& sender, int askId, const std::string& type,
                                int64_t param, const std::string& path, int64_t remaining) {
        Seen();
        questions.push_back({askId, type, param, path, remaining});
        // The hook gets a reference into the vector, good only until the next question is stored;
        // copy it to keep it longer.
        if (onAsk) onAsk(sender, questions.back());
      };
    }
  }

  // Pumps until OnDone ran and the thread ended.
  void RunToEnd(TKelvraThread& worker) {
    worker.Start();
    // Both conditions count: OnDone may run shortly before the thread has ended, and a test may
    // look at the worker right after this returns.
    for (int slice = 0; doneCount == 0 || !worker.Finished(); ++slice) {
      ASSERT_LT(slice, 6000) << "the worker never finished";
      queue.Pump(TWorkerThread::kPumpSliceMs);
    }
  }

  // Compares whole lines, including the level and blank that OnLog puts in front, as in "0
  // Creating ...".
  bool HasLog(const std::string& line) const {
    for (const std::string& l : logs) {
      if (l == line) return true;
    }
    return false;
  }

  std::function<void(TKelvraThread&, int64_t number, const std::string& path)> onPieceStart;
  std::function<void(TKelvraThread&, int64_t number)> onPieceEnd;
  std::function<void(TKelvraThread&, const TRecordedQuestion&)> onAsk;
  std::function<void(TKelvraThread&, bool)> onPaused;

  std::vector<TRecordedProgress> progress;
  std::vector<int64_t> started;
  std::vector<TRecordedPiece> ended;
  std::vector<std::string> logs;
  std::vector<TRecordedQuestion> questions;
  std::vector<bool> pauses;
  int doneCount = 0;
  bool doneOk = false;
  // The start values differ from a good run's (code 0, real counts), so a missing OnDone cannot
  // pass for success.
  int32_t doneCode = 1;
  std::string doneMessage;
  int32_t donePieces = -1;
  int64_t doneBytes = -1;
  bool offThread = false;  // an event ran on another thread than the owner's

 private:
  void Seen() {
    if (std::this_thread::get_id() != ownerThread) offThread = true;
  }
  TSyncQueue& queue;
  const std::thread::id ownerThread = std::this_thread::get_id();
};

}  // namespace kelvra::test
