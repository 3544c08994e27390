// The copy pipeline of the split and join engines. A split or a join reads, checksums, hashes
// and writes every byte once; SHA-256 is the slowest of these, about as slow as the rest
// together. So the engine's thread only reads and computes the CRC-32s, and each other step runs
// on a lane, a thread of its own: one per SHA-256 of the run (the whole file's, a piece's for a
// manifest) and one that writes. The run then costs about what the SHA-256 alone costs.
//
// The blocks travel without copies: the engine acquires the next block of a fixed ring (sized
// once per run), reads into it, gives it to the lanes that need it and goes on; a block is reused
// only when every lane it went to is done with it. The ring's size bounds how far a lane lags.
// Hand-over is by atomics: a block costs no lock and, while both sides are busy, no system call.
// The ring is one piece of memory, so full blocks given one after the other to a lane travel as
// one run of about a MiB: a lane and the engine wake each other once per run, not per block, and
// the writing lane writes a run with one call.
//
// Threads: the ring's Acquire and every lane routine but the lane's own work are called from one
// producer thread (the engine's). A lane's state (its hash, its write target) may be read or
// changed by the producer only when the lane is drained (Drain, Snapshot, Reset, SetTarget).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "KelvraSha256.h"

namespace kelvra {

// A fixed ring of equal blocks, allocated once, with the count of lanes holding each block.
class TBlockLane;

class TBlockRing {
 public:
  // Requires: blockBytes >= 1, blockCount >= 1.
  TBlockRing(std::size_t blockBytes, std::size_t blockCount);
  ~TBlockRing();
  TBlockRing(const TBlockRing&) = delete;
  TBlockRing& operator=(const TBlockRing&) = delete;

  std::size_t BlockBytes() const { return blockBytes; }
  std::size_t BlockCount() const { return blockCount; }
  // The next block in ring order, once no lane holds it; the producer owns it until it gives it
  // to a lane or acquires the next one.
  int Acquire();
  uint8_t* Data(int index) { return memory.get() + static_cast<std::size_t>(index) * blockBytes; }

  // Lanes: one more holder of the block (producer), one holder done with it (lane).
  void Hold(int index);
  void Release(int index);
  // Lanes register themselves (producer), so that a run not yet handed over is never waited for.
  void AddLane(TBlockLane* lane);
  void RemoveLane(TBlockLane* lane);
  // Full blocks one after the other that may travel to a lane as one run.
  std::size_t RunBlocks() const { return runBlocks; }

  // Ring size for a run: about ringBytes in blocks of blockBytes, within [minBlocks, maxBlocks].
  static std::size_t BlocksFor(std::size_t blockBytes);

 private:
  const std::size_t blockBytes;
  const std::size_t blockCount;
  const std::size_t runBlocks;
  // blockCount blocks one after the other, each starting on a page: the kernel copies to and
  // from aligned memory fastest.
  struct TPageFree {
    void operator()(uint8_t* bytes) const;
  };
  std::unique_ptr<uint8_t[], TPageFree> memory;
  std::unique_ptr<std::atomic<int32_t>[]> holders;  // both threads
  std::size_t next = 0;                             // producer only
  std::vector<TBlockLane*> lanes;                   // producer only
};

// A thread that works, in order, on the blocks and byte copies given to it. Subclasses say what
// the work is. A work that throws marks the lane failed: the first error is kept, later work is
// skipped (blocks are still released), and Drain() and ThrowIfFailed() raise it on the
// producer's thread.
class TBlockLane {
 public:
  TBlockLane(const TBlockLane&) = delete;
  TBlockLane& operator=(const TBlockLane&) = delete;
  virtual ~TBlockLane();

  // The ring block, filled with length bytes, goes to this lane; the producer must not change it
  // until it comes round again.
  void SubmitBlock(int index, std::size_t length);
  // A copy of a few bytes (prefixes, footers, trailers), in order with the blocks.
  void SubmitCopy(const void* data, std::size_t length);
  // Waits until everything submitted is done; then raises the lane's error, if any.
  void Drain();
  // The same without raising (clean-up paths, which keep the first error they already have).
  void DrainQuietly();
  // Raises the lane's error, if any, without waiting.
  void ThrowIfFailed() const;
  bool Failed() const { return failed.load(std::memory_order_acquire); }
  // Hands over the run of blocks gathered so far (producer; the ring does it before it waits).
  void HandOverRun();

 protected:
  // Starts the thread. ring: where held blocks go back; must outlive the lane. Subclasses call
  // Start() at the end of their constructor and Stop() at the start of their destructor, so the
  // thread never runs a half-built or half-destroyed object.
  explicit TBlockLane(TBlockRing& blockRing);
  void Start();
  void Stop();
  // The lane's work on one run of bytes (lane thread).
  virtual void Work(const uint8_t* data, std::size_t length) = 0;

 private:
  struct TJob {
    const uint8_t* data = nullptr;
    std::size_t length = 0;
    int block = -1;              // first ring block of the run, or -1
    int blocks = 0;              // ring blocks in the run
    bool stop = false;
    std::vector<uint8_t> owned;  // the bytes of a copy
  };
  // Blocks given to the lane but not yet handed over (producer only): full blocks one after the
  // other in the ring's memory, so that they travel as one job.
  struct TRun {
    int first = -1;
    int count = 0;
    std::size_t length = 0;
  };
  void Push(TJob job);
  void Run();
  void WaitDone();

  TBlockRing& ring;
  TRun run;  // producer only
  // Slots written by the producer before `submitted` is published, read by the lane after.
  std::vector<TJob> jobs;
  uint32_t pushed = 0;                   // producer only
  std::atomic<uint32_t> submitted{0};    // producer writes, lane waits on it
  std::atomic<uint32_t> done{0};         // lane writes, producer waits on it
  std::atomic<bool> failed{false};       // set once, after `error`
  std::exception_ptr error;              // lane writes before `failed`; producer reads after
  std::thread thread;
};

// One SHA-256 over everything submitted since the last Reset().
class TShaLane final : public TBlockLane {
 public:
  explicit TShaLane(TBlockRing& blockRing);
  ~TShaLane() override;
  // Starts a new hash once everything submitted so far is hashed.
  void Reset();
  // The state over everything submitted so far (a copy: the hash may go on).
  TSHA256Context Snapshot();
  TSHA256Digest Digest();

 private:
  void Work(const uint8_t* data, std::size_t length) override;
  TSHA256Context context{};  // lane thread while busy; producer when drained
};

// Writes what it is given through a write routine, in order, and asks the kernel to start
// writing each block to the device at once, so that the flush at the end of a run finds little
// left to do and a run on a disk costs about what the disk costs.
class TWriteLane final : public TBlockLane {
 public:
  using TWrite = std::function<void(const void* data, std::size_t length)>;
  explicit TWriteLane(TBlockRing& blockRing);
  ~TWriteLane() override;
  // Drains, then sends later blocks to write. writebackFd >= 0: the descriptor whose range
  // [position, ...) the writes fill, for the writeback hint; -1 for none (pipes, terminals).
  // write and the descriptor must stay usable until the next Drain().
  void SetTarget(TWrite write, int writebackFd, int64_t position);

 private:
  void Work(const uint8_t* data, std::size_t length) override;
  TWrite write;              // producer when drained, lane while busy
  int fd = -1;
  int64_t position = 0;
};

}  // namespace kelvra
