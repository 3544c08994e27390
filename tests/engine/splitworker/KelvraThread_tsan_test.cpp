// The split worker under ThreadSanitizer: a whole split pumped by the owner, an abort during a
// question, and freeing a worker blocked in a synchronised call nobody pumps. Kept small: the
// engine is filled directly (no preparation), the files are small.
#include "KelvraThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "KelvraTestSupport.h"
#include "KelvraThreadTestSupport.h"

namespace kelvra {
namespace {

using test::RandomBytes;
using test::TScopedTempDir;
using test::TSplitOwner;
using test::WriteFile;

std::unique_ptr<TKelvraThread> NewWorker(TSyncQueue& queue, const TScopedTempDir& dir) {
  WriteFile(dir / "src.bin", RandomBytes(300000, 9));
  auto worker = std::make_unique<TKelvraThread>(queue);
  TMoteurKelvra& engine = worker->Engine();
  engine.sourcePath = dir / "src.bin";
  engine.destFolder = dir / "out";
  engine.pieceSize = 50000;
  engine.bufferSize = 4096;
  return worker;
}

TEST(SplitWorkerTsan, WholeSplitPumpedByTheOwner) {
  TScopedTempDir dir;
  TSyncQueue queue;
  TSplitOwner owner(queue);
  auto worker = NewWorker(queue, dir);
  worker->writeManifest = true;
  worker->Engine().writeManifest = true;
  owner.Wire(*worker);
  owner.RunToEnd(*worker);
  EXPECT_TRUE(owner.doneOk) << owner.doneMessage;
  EXPECT_FALSE(owner.offThread);
  EXPECT_FALSE(worker->ManifestPath().empty());
}

TEST(SplitWorkerTsan, AbortDuringAQuestion) {
  TScopedTempDir dir;
  TSyncQueue queue;
  TSplitOwner owner(queue);
  auto worker = NewWorker(queue, dir);
  worker->hasFreeBytesList = true;
  worker->freeBytesList = {{dir / "out", "120000"}};
  owner.Wire(*worker);
  owner.onAsk = [](TKelvraThread& w, const test::TRecordedQuestion&) { w.Abort(); };
  owner.RunToEnd(*worker);
  EXPECT_EQ(kSplitCodeStopped, owner.doneCode);
  EXPECT_EQ(1u, owner.questions.size());
}

TEST(SplitWorkerTsan, FreeingAWorkerBlockedInASynchronisedCallReturns) {
  TScopedTempDir dir;
  TSyncQueue queue;
  TSplitOwner owner(queue);
  auto worker = NewWorker(queue, dir);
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
