// The checksum worker as its owner sees it: events only on the owner's thread while it pumps,
// progress thinned out, the done event exactly once (never after the worker was freed), abort
// from a progress event. Built twice: plain and under ThreadSanitizer.
#include "KelvraChecksum.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RandomBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

constexpr int64_t kMiB = 1024 * 1024;

// Guards against a hang turning into a silent CTest time-out; never a timing assertion.
constexpr int kMaxPumpSlices = 3000;

void PumpUntil(TSyncQueue& queue, const std::function<bool()>& condition) {
  for (int slice = 0; !condition(); ++slice) {
    ASSERT_LT(slice, kMaxPumpSlices) << "the condition never came true";
    queue.Pump(TWorkerThread::kPumpSliceMs);
  }
}

// Owner side, not pumping: waits until the worker has queued a call.
void WaitUntilQueued(TSyncQueue& queue) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queue.PendingCount() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the worker never queued its call";
    std::this_thread::yield();
  }
}

struct TProgressEvent {
  int percent;
  int64_t done;
  int64_t total;
  std::thread::id thread;
};

// One worker with recording handlers.
struct TWatchedWorker {
  TWatchedWorker(TSyncQueue& queue, const std::string& path, int64_t bufferBytes)
      : worker(std::make_unique<TChecksumThread>(queue, path, bufferBytes)) {
    worker->OnProgress = [this](TChecksumThread& sender, int percent, int64_t bytesDone,
                                int64_t total) {
      EXPECT_EQ(worker.get(), &sender);
      progress.push_back({percent, bytesDone, total, std::this_thread::get_id()});
      if (onProgressExtra) onProgressExtra(sender);
    };
    worker->OnDone = [this](TChecksumThread& sender, const TChecksumResult& result) {
      EXPECT_EQ(worker.get(), &sender);
      ++doneCount;
      done = result;
      doneThread = std::this_thread::get_id();
    };
  }

  // Starts, pumps until the done event, joins, and pumps a little more for a stray second one.
  void RunToEnd(TSyncQueue& queue) {
    worker->Start();
    PumpUntil(queue, [&] { return doneCount > 0; });
    worker->WaitFor();
    queue.Pump(0);
  }

  std::unique_ptr<TChecksumThread> worker;
  std::function<void(TChecksumThread&)> onProgressExtra;
  std::vector<TProgressEvent> progress;
  int doneCount = 0;
  TChecksumResult done;
  std::thread::id doneThread;
};

class ChecksumThreadTest : public testing::Test {
 protected:
  std::string MakeFile(const std::string& name, int64_t size) {
    const std::string path = dir / name;
    WriteFile(path, RandomBytes(static_cast<std::size_t>(size), 3));
    return path;
  }

  const std::thread::id owner = std::this_thread::get_id();
  TScopedTempDir dir;
  TSyncQueue queue;
};

TEST_F(ChecksumThreadTest, EventsReachTheOwnerThreadThinnedOutAndDoneOnce) {
  // 1 KiB blocks of 2 MiB: 2048 handler calls on the worker, at most one event per percent.
  // The same file through the threaded loop (64 KiB and 1 MiB blocks: rings of 16 and 8).
  const std::string path = MakeFile("data", 2 * kMiB);
  const auto md5 = RunCommand("md5sum " + ShellQuote(path));
  ASSERT_EQ(0, md5.exitCode);
  for (const int64_t buffer : {int64_t{1024}, int64_t{64 * 1024}, kMiB}) {
    SCOPED_TRACE(buffer);
    TWatchedWorker watched(queue, path, buffer);
    watched.RunToEnd(queue);

    EXPECT_EQ(1, watched.doneCount);
    EXPECT_EQ(owner, watched.doneThread);
    EXPECT_TRUE(watched.done.ok) << watched.done.message;
    EXPECT_EQ(md5.output.substr(0, 32), watched.done.md5);
    EXPECT_EQ(2 * kMiB, watched.done.bytesDone);
    EXPECT_TRUE(watched.worker->Result().ok);

    ASSERT_FALSE(watched.progress.empty());
    EXPECT_LE(watched.progress.size(), 101u);
    for (std::size_t i = 0; i < watched.progress.size(); ++i) {
      const TProgressEvent& event = watched.progress[i];
      EXPECT_EQ(owner, event.thread);
      EXPECT_EQ(2 * kMiB, event.total);
      EXPECT_EQ(event.done * 100 / event.total, event.percent);
      if (i > 0) {
        EXPECT_GT(event.percent, watched.progress[i - 1].percent);
      }
    }
    EXPECT_EQ(100, watched.progress.back().percent);
    EXPECT_EQ(2 * kMiB, watched.progress.back().done);
  }
}

TEST_F(ChecksumThreadTest, EmptyAndMissingFilesEachGiveOneDoneEvent) {
  WriteFile(dir / "empty", std::string());
  TWatchedWorker empty(queue, dir / "empty", kMiB);
  empty.RunToEnd(queue);
  EXPECT_EQ(1, empty.doneCount);
  EXPECT_TRUE(empty.done.ok);
  ASSERT_EQ(1u, empty.progress.size());
  EXPECT_EQ(100, empty.progress[0].percent);
  EXPECT_EQ(0, empty.progress[0].total);

  TWatchedWorker missing(queue, dir / "missing", kMiB);
  missing.RunToEnd(queue);
  EXPECT_EQ(1, missing.doneCount);
  EXPECT_EQ(kChecksumCodeCannotRead, missing.done.code);
  EXPECT_EQ(-1, missing.done.size);
  EXPECT_TRUE(missing.progress.empty());
}

TEST_F(ChecksumThreadTest, AbortFromAProgressEventEndsWithAbortedOnce) {
  for (const int64_t buffer : {int64_t{1024}, kMiB}) {
    SCOPED_TRACE(buffer);
    const std::string path = MakeFile("data", 8 * kMiB);
    TWatchedWorker watched(queue, path, buffer);
    watched.onProgressExtra = [](TChecksumThread& sender) { sender.Abort(); };
    watched.RunToEnd(queue);
    EXPECT_EQ(1, watched.doneCount);
    EXPECT_EQ(1u, watched.progress.size());
    EXPECT_EQ(kChecksumCodeAborted, watched.done.code);
    EXPECT_EQ("Checksum aborted", watched.done.message);
    EXPECT_LT(watched.done.bytesDone, watched.done.size);
  }
}

TEST_F(ChecksumThreadTest, FreeingARunningWorkerEndsItWithoutADoneEvent) {
  const std::string path = MakeFile("data", 8 * kMiB);
  TWatchedWorker watched(queue, path, kMiB);
  watched.worker->Start();
  WaitUntilQueued(queue);  // the worker now waits inside its first progress event
  watched.worker.reset();  // clears the events, aborts, pumps while it joins
  queue.Pump(0);
  EXPECT_EQ(0, watched.doneCount);
  EXPECT_TRUE(watched.progress.empty());
}

}  // namespace
}  // namespace kelvra
