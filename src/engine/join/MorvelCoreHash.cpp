// Blocks shared between the join engine's thread and its SHA-256 lanes.

#include "MorvelCoreHash.h"

#include <algorithm>

namespace kelvra::join_detail {

namespace {

// Enough blocks in flight that a lane's short stalls never stop the copy: about 8 MiB, at least
// 4 blocks, at most 128.
std::size_t RingBlocks(std::size_t blockBytes) {
  constexpr std::size_t kRingBytes = std::size_t{8} << 20;
  return std::clamp<std::size_t>(kRingBytes / blockBytes, 4, 128);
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

// One SHA-256 computed on its own thread over the blocks submitted to it, in order. The engine
// writes job slots and `submitted`; the lane writes `done` and the context while it is behind.
// The context may be read or reset by the engine only once done == submitted.
class TUniteHasher::TLane {
 public:
  TLane(std::atomic<int32_t>* blockHolders, std::size_t slotCount)
      : holders(blockHolders), jobs(slotCount) {
    Sha256Init(context);
    thread = std::thread([this] { Run(); });
  }

  ~TLane() {
    Push(TJob{nullptr, 0, -1});  // the stop job
    thread.join();
  }

  // Requires: the block's holder count already includes this lane.
  void Submit(const uint8_t* data, std::size_t length, int block) {
    Push(TJob{data, length, block});
  }

  // Everything submitted is hashed; the context is the engine's until the next Submit().
  TSHA256Context& Drained() {
    uint32_t now = done.load(std::memory_order_acquire);
    while (now != pushed) {
      done.wait(now, std::memory_order_acquire);
      now = done.load(std::memory_order_acquire);
    }
    return context;
  }

 private:
  struct TJob {
    const uint8_t* data;
    std::size_t length;
    int block;  // -1: stop
  };

  void Push(const TJob& job) {
    // Each job in flight holds a block (the stop job comes last), so the slots never run over.
    jobs[pushed % jobs.size()] = job;
    ++pushed;
    submitted.store(pushed, std::memory_order_release);
    submitted.notify_one();
  }

  void Run() {
    uint32_t taken = 0;
    for (;;) {
      WaitWhileEqual(submitted, taken);
      const TJob job = jobs[taken % jobs.size()];
      if (job.block < 0) return;
      Sha256Update(context, job.data, job.length);
      ++taken;
      done.store(taken, std::memory_order_release);
      done.notify_one();
      std::atomic<int32_t>& h = holders[job.block];
      if (h.fetch_sub(1, std::memory_order_acq_rel) == 1) h.notify_one();
    }
  }

  std::atomic<int32_t>* holders;
  std::vector<TJob> jobs;
  uint32_t pushed = 0;  // engine thread
  std::atomic<uint32_t> submitted{0};
  std::atomic<uint32_t> done{0};
  TSHA256Context context{};
  std::thread thread;
};

TUniteHasher::TUniteHasher(std::size_t bytes, bool hashWhole, bool hashPiece)
    : blockBytes(bytes) {
  const std::size_t count = hashWhole || hashPiece ? RingBlocks(bytes) : 1;
  blocks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    blocks.push_back(std::make_unique_for_overwrite<uint8_t[]>(bytes));
  }
  holders = std::make_unique<std::atomic<int32_t>[]>(count);
  for (std::size_t i = 0; i < count; ++i) holders[i].store(0);
  const std::size_t slots = 2 * count + 2;
  if (hashWhole) whole = std::make_unique<TLane>(holders.get(), slots);
  if (hashPiece) piece = std::make_unique<TLane>(holders.get(), slots);
}

TUniteHasher::~TUniteHasher() = default;

uint8_t* TUniteHasher::Acquire() {
  current = next;
  next = (next + 1) % blocks.size();
  std::atomic<int32_t>& h = holders[current];
  int32_t held = h.load(std::memory_order_acquire);
  while (held != 0) {
    h.wait(held, std::memory_order_acquire);
    held = h.load(std::memory_order_acquire);
  }
  return blocks[current].get();
}

void TUniteHasher::Submit(std::size_t length, bool toWhole, bool toPiece) {
  TLane* lanes[2] = {toWhole ? whole.get() : nullptr, toPiece ? piece.get() : nullptr};
  const int32_t count = (lanes[0] ? 1 : 0) + (lanes[1] ? 1 : 0);
  if (count == 0 || length == 0) return;
  holders[current].store(count, std::memory_order_relaxed);
  const int block = static_cast<int>(current);
  for (TLane* lane : lanes) {
    if (lane) lane->Submit(blocks[current].get(), length, block);
  }
}

void TUniteHasher::ResetPiece() {
  if (piece) Sha256Init(piece->Drained());
}

TSHA256Digest TUniteHasher::PieceDigest() {
  TSHA256Digest digest{};
  if (!piece) return digest;
  TSHA256Context copy = piece->Drained();
  Sha256Final(copy, digest);
  return digest;
}

TSHA256Context TUniteHasher::WholeContext() {
  if (!whole) {
    TSHA256Context empty{};
    Sha256Init(empty);
    return empty;
  }
  return whole->Drained();
}

}  // namespace kelvra::join_detail
