// The owner's side of a join worker in tests: records every event with the thread it ran on,
// answers questions later from the pump loop (as the bridge does, by ask id), and pumps the queue
// until the worker is done. Also cuts V4 sets with our splitter.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KelvraCore.h"
#include "MorvelThread.h"

namespace kelvra::test {

struct TRecordedJoinProgress {
  int32_t piece = 0;
  int32_t total = 0;
  TSplitProgress figures;
};

struct TRecordedPieceEnd {
  int64_t number = 0;
  std::string name;
  int64_t size = 0;
  uint32_t crc = 0;
  std::string status;
};

struct TRecordedAsk {
  int askId = 0;
  std::string queryType;
  int64_t param = 0;
  std::string path;
};

struct TRecordedDone {
  bool ok = false;
  int32_t code = 1;
  std::string message;
  std::string dest;
  int64_t totalPieces = -1;
  int64_t totalBytes = -1;
  int32_t verified = -1;
};

// Cuts source into V4 pieces "<name>.001"... in folder; returns their paths in order.
inline std::vector<std::string> SplitV4Set(const std::string& source, const std::string& folder,
                                           int64_t pieceSize) {
  TMoteurKelvra engine;
  engine.sourcePath = source;
  engine.destFolder = folder;
  engine.pieceSize = pieceSize;
  engine.bufferSize = 4096;
  engine.toRecycleBin = false;
  engine.mask = "{orf}.{oru}";
  engine.creator = std::string(kV4CreatorText);
  EXPECT_TRUE(engine.Split());
  std::vector<std::string> paths;
  const std::string name = source.substr(source.rfind('/') + 1);
  for (int n = 1; n <= 999; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%03d", n);
    const std::string path = folder + "/" + name + suffix;
    if (!LongFileExists(path)) break;
    paths.push_back(path);
  }
  return paths;
}

class TUniteOwner {
 public:
  explicit TUniteOwner(TSyncQueue& ownerQueue) : queue(ownerQueue) {}

  // Wires all seven events (OnAskUser only when withQuestions).
  void Wire(TMorvelThread& worker, bool withQuestions = true) {
    worker.OnProgress = [this](TMorvelThread& sender, int32_t piece, int32_t total) {
      Seen("progress");
      progress.push_back({piece, total, sender.Progress()});
      if (onProgress) onProgress(sender, total);
    };
    worker.OnPieceStart = [this](TMorvelThread& sender, int64_t number, const std::string& path,
                                 int64_t) {
      Seen("start " + std::to_string(number));
      startedPaths.push_back(path);
      if (onPieceStart) onPieceStart(sender, number);
    };
    worker.OnPieceEnd = [this](TMorvelThread&, int64_t number, const std::string& name,
                               int64_t size, uint32_t crc, const std::string& status) {
      Seen("end " + std::to_string(number) + " " + status);
      ended.push_back({number, name, size, crc, status});
    };
    worker.OnLog = [this](TMorvelThread&, const std::string& text, int32_t level) {
      Seen("log");
      logs.push_back(std::to_string(level) + " " + text);
    };
    worker.OnDone = [this](TMorvelThread& sender, bool ok, int32_t code,
                           const std::string& message, const std::string& dest,
                           int64_t totalPieces, int64_t totalBytes, int32_t verified) {
      Seen("done");
      ++doneCount;
      done = {ok, code, message, dest, totalPieces, totalBytes, verified};
      if (onDone) onDone(sender);
    };
    worker.OnPaused = [this](TMorvelThread& sender, bool paused) {
      Seen(paused ? "paused" : "resumed");
      pauses.push_back(paused);
      if (onPaused) onPaused(sender, paused);
    };
    if (withQuestions) {
      worker.OnAskUser = [this](TMorvelThread&, int askId, const std::string& type,
                                int64_t param, const std::string& path) {
        Seen("ask " + type);
        questions.push_back({askId, type, param, path});
        unanswered.push_back(questions.back());
      };
    }
  }

  // Starts the worker and pumps until OnDone ran (or, with waitForDone off, until the thread
  // ended). Questions are answered after their event returned, through reply; without reply
  // they stay pending. Before each answer a wrong id must be refused and change nothing.
  void RunToEnd(TMorvelThread& worker, bool waitForDone = true) {
    worker.Start();
    for (int slice = 0; (waitForDone && doneCount == 0) || !worker.Finished(); ++slice) {
      ASSERT_LT(slice, 6000) << "the worker never finished";
      queue.Pump(TWorkerThread::kPumpSliceMs);
      while (reply && !unanswered.empty()) {
        const TRecordedAsk ask = unanswered.front();
        unanswered.pop_front();
        const std::optional<TAskReply> r = reply(worker, ask);
        if (!r) continue;
        EXPECT_FALSE(worker.AnswerAsk(ask.askId + 1, r->answer, r->path));
        EXPECT_EQ(ask.askId, worker.PendingAskId());
        EXPECT_TRUE(worker.AnswerAsk(ask.askId, r->answer, r->path));
        EXPECT_FALSE(worker.AnswerAsk(ask.askId, r->answer, r->path));  // once only
      }
      if (afterPump) afterPump(worker);
    }
  }

  // Forgets every record and reaction (between the rows of a table).
  void Reset() {
    onProgress = nullptr;
    onPieceStart = nullptr;
    onDone = nullptr;
    onPaused = nullptr;
    afterPump = nullptr;
    reply = nullptr;
    order.clear();
    progress.clear();
    startedPaths.clear();
    ended.clear();
    logs.clear();
    questions.clear();
    unanswered.clear();
    pauses.clear();
    doneCount = 0;
    done = TRecordedDone{};
    offThread = false;
  }

  bool HasLog(const std::string& line) const {
    for (const std::string& l : logs) {
      if (l == line) return true;
    }
    return false;
  }

  // Reactions, on the owner's thread.
  std::function<void(TMorvelThread&, int32_t total)> onProgress;
  std::function<void(TMorvelThread&, int64_t number)> onPieceStart;
  std::function<void(TMorvelThread&)> onDone;
  std::function<void(TMorvelThread&, bool)> onPaused;
  std::function<void(TMorvelThread&)> afterPump;
  // The answer to a question; nullopt leaves it pending.
  std::function<std::optional<TAskReply>(TMorvelThread&, const TRecordedAsk&)> reply;

  std::vector<std::string> order;  // every event, in arrival order
  std::vector<TRecordedJoinProgress> progress;
  std::vector<std::string> startedPaths;
  std::vector<TRecordedPieceEnd> ended;
  std::vector<std::string> logs;
  std::vector<TRecordedAsk> questions;
  std::deque<TRecordedAsk> unanswered;
  std::vector<bool> pauses;
  int doneCount = 0;
  TRecordedDone done;
  bool offThread = false;  // an event ran on another thread than the owner's

 private:
  void Seen(const std::string& what) {
    if (std::this_thread::get_id() != ownerThread) offThread = true;
    order.push_back(what);
  }
  TSyncQueue& queue;
  const std::thread::id ownerThread = std::this_thread::get_id();
};

}  // namespace kelvra::test
