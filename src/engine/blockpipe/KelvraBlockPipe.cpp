// The ring of blocks and the lanes of the copy pipeline.

#include "KelvraBlockPipe.h"

#include <algorithm>
#include <new>
#include <utility>

#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

// Enough blocks in flight that a lane's short stalls never stop the copy: about 16 MiB, at
// least 4 blocks, at most 256.
constexpr std::size_t kRingBytes = std::size_t{16} << 20;
constexpr std::size_t kMinRingBlocks = 4;
constexpr std::size_t kMaxRingBlocks = 256;
// Runs of about a MiB, and at most a quarter of the ring, so that the engine always has blocks
// to fill while the lanes work on the rest.
constexpr std::size_t kRunBytes = std::size_t{1} << 20;

constexpr std::align_val_t kPageAlignment{4096};

// Blocks of a multiple of a page stay on page boundaries one after the other.
uint8_t* AllocatePages(std::size_t bytes) {
  return static_cast<uint8_t*>(::operator new[](bytes, kPageAlignment));
}

// Waits until the atomic differs from value; returns what it now holds.
template <typename T>
T WaitWhileEqual(const std::atomic<T>& a, T value) {
  T now = a.load(std::memory_order_acquire);
  while (now == value) {
    a.wait(value, std::memory_order_acquire);
    now = a.load(std::memory_order_acquire);
  }
  return now;
}

}  // namespace

// ---- TBlockRing ------------------------------------------------------------------------------

TBlockRing::TBlockRing(std::size_t bytes, std::size_t count)
    : blockBytes(bytes),
      blockCount(count),
      runBlocks(std::clamp<std::size_t>(kRunBytes / bytes, 1, std::max<std::size_t>(count / 4, 1))),
      memory(AllocatePages(bytes * count)),
      holders(std::make_unique<std::atomic<int32_t>[]>(count)) {
  for (std::size_t i = 0; i < count; ++i) holders[i].store(0, std::memory_order_relaxed);
}

TBlockRing::~TBlockRing() = default;

void TBlockRing::TPageFree::operator()(uint8_t* bytes) const {
  ::operator delete[](bytes, kPageAlignment);
}

void TBlockRing::AddLane(TBlockLane* lane) { lanes.push_back(lane); }

void TBlockRing::RemoveLane(TBlockLane* lane) { std::erase(lanes, lane); }

std::size_t TBlockRing::BlocksFor(std::size_t bytes) {
  return std::clamp<std::size_t>(kRingBytes / std::max<std::size_t>(bytes, 1), kMinRingBlocks,
                                 kMaxRingBlocks);
}

int TBlockRing::Acquire() {
  const std::size_t i = next;
  next = (next + 1) % blockCount;
  std::atomic<int32_t>& h = holders[i];
  int32_t held = h.load(std::memory_order_acquire);
  if (held != 0) {
    // A lane may hold the block in a run it has not been given yet.
    for (TBlockLane* lane : lanes) lane->HandOverRun();
  }
  while (held != 0) {
    h.wait(held, std::memory_order_acquire);
    held = h.load(std::memory_order_acquire);
  }
  return static_cast<int>(i);
}

void TBlockRing::Hold(int index) {
  holders[static_cast<std::size_t>(index)].fetch_add(1, std::memory_order_relaxed);
}

void TBlockRing::Release(int index) {
  std::atomic<int32_t>& h = holders[static_cast<std::size_t>(index)];
  if (h.fetch_sub(1, std::memory_order_acq_rel) == 1) h.notify_one();
}

// ---- TBlockLane ------------------------------------------------------------------------------

TBlockLane::TBlockLane(TBlockRing& blockRing)
    // Each block is in flight at most once per lane; copies wait for a free slot.
    : ring(blockRing), jobs(2 * blockRing.BlockCount() + 8) {
  ring.AddLane(this);
}

TBlockLane::~TBlockLane() { ring.RemoveLane(this); }

void TBlockLane::Start() { thread = std::thread([this] { Run(); }); }

void TBlockLane::Stop() {
  if (!thread.joinable()) return;
  HandOverRun();
  TJob job;
  job.stop = true;
  Push(std::move(job));
  thread.join();
}

void TBlockLane::Push(TJob job) {
  // The slot is free once the lane has finished the job that used it a round ago.
  const auto slots = static_cast<uint32_t>(jobs.size());
  uint32_t finished = done.load(std::memory_order_acquire);
  while (pushed - finished >= slots) finished = WaitWhileEqual(done, finished);
  jobs[pushed % slots] = std::move(job);
  ++pushed;
  submitted.store(pushed, std::memory_order_release);
  submitted.notify_one();
}

void TBlockLane::SubmitBlock(int index, std::size_t length) {
  ring.Hold(index);
  const std::size_t blockBytes = ring.BlockBytes();
  const bool extends = run.count > 0 && index == run.first + run.count &&
                       run.length == static_cast<std::size_t>(run.count) * blockBytes;
  if (!extends) {
    HandOverRun();
    run.first = index;
  }
  ++run.count;
  run.length += length;
  if (static_cast<std::size_t>(run.count) >= ring.RunBlocks() || length < blockBytes) HandOverRun();
}

void TBlockLane::HandOverRun() {
  if (run.count == 0) return;
  TJob job;
  job.data = ring.Data(run.first);
  job.length = run.length;
  job.block = run.first;
  job.blocks = run.count;
  run = TRun{};
  Push(std::move(job));
}

void TBlockLane::SubmitCopy(const void* data, std::size_t length) {
  if (length == 0) return;
  HandOverRun();
  TJob job;
  const auto* bytes = static_cast<const uint8_t*>(data);
  job.owned.assign(bytes, bytes + length);
  job.length = length;
  Push(std::move(job));
}

void TBlockLane::Run() {
  const auto slots = static_cast<uint32_t>(jobs.size());
  uint32_t taken = 0;
  for (;;) {
    WaitWhileEqual(submitted, taken);
    TJob& job = jobs[taken % slots];
    if (job.stop) return;
    if (!failed.load(std::memory_order_relaxed)) {
      try {
        Work(job.block >= 0 ? job.data : job.owned.data(), job.length);
      } catch (...) {
        error = std::current_exception();
        failed.store(true, std::memory_order_release);
      }
    }
    const int first = job.block;
    const int count = job.blocks;
    ++taken;
    done.store(taken, std::memory_order_release);
    done.notify_one();
    for (int b = first; b >= 0 && b < first + count; ++b) ring.Release(b);
  }
}

void TBlockLane::WaitDone() {
  HandOverRun();
  uint32_t finished = done.load(std::memory_order_acquire);
  while (finished != pushed) finished = WaitWhileEqual(done, finished);
}

void TBlockLane::Drain() {
  WaitDone();
  ThrowIfFailed();
}

void TBlockLane::DrainQuietly() { WaitDone(); }

void TBlockLane::ThrowIfFailed() const {
  if (failed.load(std::memory_order_acquire)) std::rethrow_exception(error);
}

// ---- TShaLane --------------------------------------------------------------------------------

TShaLane::TShaLane(TBlockRing& blockRing) : TBlockLane(blockRing) {
  Sha256Init(context);
  Start();
}

TShaLane::~TShaLane() { Stop(); }

void TShaLane::Work(const uint8_t* data, std::size_t length) { Sha256Update(context, data, length); }

void TShaLane::Reset() {
  DrainQuietly();
  Sha256Init(context);
}

TSHA256Context TShaLane::Snapshot() {
  DrainQuietly();
  return context;
}

TSHA256Digest TShaLane::Digest() {
  TSHA256Context copy = Snapshot();
  TSHA256Digest digest{};
  Sha256Final(copy, digest);
  return digest;
}

// ---- TWriteLane ------------------------------------------------------------------------------

TWriteLane::TWriteLane(TBlockRing& blockRing) : TBlockLane(blockRing) { Start(); }

TWriteLane::~TWriteLane() { Stop(); }

void TWriteLane::SetTarget(TWrite target, int writebackFd, int64_t start) {
  Drain();
  write = std::move(target);
  fd = writebackFd;
  position = start;
}

void TWriteLane::Work(const uint8_t* data, std::size_t length) {
  write(data, length);
  if (fd >= 0) {
    StartWriteback(fd, position, static_cast<int64_t>(length));
    position += static_cast<int64_t>(length);
  }
}

}  // namespace kelvra
