// The join worker under ThreadSanitizer: a whole join pumped by the owner with a pause and an
// answered question, an abort from a third thread while the worker waits, and freeing a worker
// blocked in a synchronised call nobody pumps. Kept small: small files, few blocks.
#include "MorvelThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KelvraTestSupport.h"
#include "MorvelThreadTestSupport.h"

namespace kelvra {
namespace {

using test::RandomBytes;
using test::SplitV4Set;
using test::TRecordedAsk;
using test::TScopedTempDir;
using test::TUniteOwner;
using test::WriteFile;

std::unique_ptr<TMorvelThread> NewWorker(TSyncQueue& queue, const TScopedTempDir& dir,
                                         std::vector<std::string>* pieces) {
  WriteFile(dir / "data.bin", RandomBytes(120000, 4));
  *pieces = SplitV4Set(dir / "data.bin", dir / "set", 40000);
  auto worker = std::make_unique<TMorvelThread>(queue);
  worker->Engine().firstPiece = pieces->front();
  worker->Engine().dest = dir / "out/data.bin";
  worker->Engine().bufferSize = 4096;
  return worker;
}

TEST(JoinWorkerTsan, AJoinWithAPauseAndAnAnsweredQuestion) {
  TScopedTempDir dir;
  TSyncQueue queue;
  TUniteOwner owner(queue);
  std::vector<std::string> pieces;
  auto worker = NewWorker(queue, dir, &pieces);
  const std::string moved = dir / "moved.002";
  ASSERT_EQ(0, std::rename(pieces[1].c_str(), moved.c_str()));
  owner.Wire(*worker);
  owner.reply = [&](TMorvelThread&, const TRecordedAsk&) {
    return std::optional<TAskReply>(TAskReply{kUniteAnswerGoOn, moved});
  };
  bool resume = false;
  owner.onProgress = [&](TMorvelThread& w, int32_t) {
    if (owner.progress.size() == 1) w.PauseWork();
  };
  owner.onPaused = [&](TMorvelThread&, bool paused) { resume = paused; };
  owner.afterPump = [&](TMorvelThread& w) {
    if (resume) w.ResumeWork();
    resume = false;
  };
  owner.RunToEnd(*worker);
  EXPECT_TRUE(owner.done.ok) << owner.done.message;
  EXPECT_FALSE(owner.offThread);
  EXPECT_EQ(1u, owner.questions.size());
  EXPECT_EQ((std::vector<bool>{true, false}), owner.pauses);
}

TEST(JoinWorkerTsan, AnAbortFromAnotherThreadWhileThePausedWorkerReports) {
  TScopedTempDir dir;
  TSyncQueue queue;
  TUniteOwner owner(queue);
  std::vector<std::string> pieces;
  auto worker = NewWorker(queue, dir, &pieces);
  owner.Wire(*worker);
  std::thread aborter;
  owner.onProgress = [&](TMorvelThread& w, int32_t) {
    if (owner.progress.size() != 1) return;
    w.PauseWork();
    TMorvelThread* target = &w;
    aborter = std::thread([target] { target->Abort(); });
  };
  owner.RunToEnd(*worker);
  aborter.join();
  EXPECT_EQ(kUniteCodeStopped, owner.done.code);
  EXPECT_EQ(1, owner.doneCount);
}

TEST(JoinWorkerTsan, FreeingAWorkerBlockedInASynchronisedCallReturns) {
  TScopedTempDir dir;
  TSyncQueue queue;
  TUniteOwner owner(queue);
  std::vector<std::string> pieces;
  auto worker = NewWorker(queue, dir, &pieces);
  owner.Wire(*worker);
  worker->Start();
  // Nobody pumps: the worker's first event waits in the queue.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queue.PendingCount() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the worker never raised an event";
    std::this_thread::yield();
  }
  worker.reset();  // must return: events detached, aborted, joined while pumping
  EXPECT_EQ(0, owner.doneCount);
  EXPECT_EQ(0u, queue.PendingCount());
}

}  // namespace
}  // namespace kelvra
