// Blocks shared between the engine's thread and its SHA-256 lanes.

#include "KelvraCoreHash.h"

namespace kelvra::core_detail {

// ---- TBlockRing ------------------------------------------------------------------------------

TBlockRing::TBlockRing(std::size_t bytes, std::size_t count)
    : blockBytes(bytes), holders(count, 0) {
  blocks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(bytes));
  }
}

uint8_t* TBlockRing::Acquire(int* index) {
  const std::size_t i = next;
  next = (next + 1) % blocks.size();
  std::unique_lock<std::mutex> lock(mutex);
  freed.wait(lock, [&] { return holders[i] == 0; });
  *index = static_cast<int>(i);
  return blocks[i].get();
}

void TBlockRing::Share(int index, int count) {
  if (count <= 0) return;
  std::lock_guard<std::mutex> lock(mutex);
  holders[static_cast<std::size_t>(index)] += count;
}

void TBlockRing::Release(int index) {
  bool nowFree = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    int& count = holders[static_cast<std::size_t>(index)];
    if (count > 0) --count;
    nowFree = count == 0;
  }
  if (nowFree) freed.notify_all();
}

void TBlockRing::WaitAllFree() {
  std::unique_lock<std::mutex> lock(mutex);
  freed.wait(lock, [&] {
    for (const int count : holders) {
      if (count != 0) return false;
    }
    return true;
  });
}

// ---- TShaLane --------------------------------------------------------------------------------

TShaLane::TShaLane(TBlockRing& blockRing) : ring(blockRing) {
  Sha256Init(context);
  thread = std::thread([this] { Run(); });
}

TShaLane::~TShaLane() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wake.notify_all();
  thread.join();
  // Blocks never hashed still count as held: give them back so that a ring that outlives the
  // lane is not left waiting.
  for (const TJob& job : jobs) {
    if (job.blockIndex >= 0) ring.Release(job.blockIndex);
  }
}

void TShaLane::Run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [&] { return stop || !jobs.empty(); });
    if (stop) return;
    TJob job = std::move(jobs.front());
    jobs.pop_front();
    busy = true;
    lock.unlock();
    const uint8_t* data = job.blockIndex >= 0 ? job.data : job.owned.data();
    Sha256Update(context, data, job.length);
    if (job.blockIndex >= 0) ring.Release(job.blockIndex);
    lock.lock();
    busy = false;
    if (jobs.empty()) idle.notify_all();
  }
}

void TShaLane::WaitIdle(std::unique_lock<std::mutex>& lock) {
  idle.wait(lock, [&] { return jobs.empty() && !busy; });
}

void TShaLane::Reset() {
  std::unique_lock<std::mutex> lock(mutex);
  WaitIdle(lock);
  Sha256Init(context);
}

void TShaLane::SubmitBlock(int index, const uint8_t* data, std::size_t length) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    TJob job;
    job.blockIndex = index;
    job.data = data;
    job.length = length;
    jobs.push_back(std::move(job));
  }
  wake.notify_one();
}

void TShaLane::SubmitCopy(const void* data, std::size_t length) {
  if (length == 0) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    TJob job;
    const auto* bytes = static_cast<const uint8_t*>(data);
    job.owned.assign(bytes, bytes + length);
    job.length = length;
    jobs.push_back(std::move(job));
  }
  wake.notify_one();
}

TSHA256Context TShaLane::Snapshot() {
  std::unique_lock<std::mutex> lock(mutex);
  WaitIdle(lock);
  return context;
}

}  // namespace kelvra::core_detail
