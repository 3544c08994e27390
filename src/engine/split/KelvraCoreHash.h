// The split engine's overlap of copying and hashing (module-internal). SHA-256 is the slowest
// step of a split, about three times slower than copying in page cache, so each SHA-256 of a run
// (the whole file's, and each piece's for the manifest) runs on a thread of its own while the
// engine's thread reads, computes the CRC-32s and writes.
//
// The blocks travel without copies: the engine takes a block from TBlockRing, reads into it,
// hands it to the lanes that need it and goes on with the next block; a block comes back into
// use once every lane is done with it. The ring's size bounds how far a lane may lag behind.
//
// Threads: every public routine is called from the engine's thread; the lanes' threads touch
// only their own queue, their context and the blocks handed to them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KelvraSha256.h"

namespace kelvra::core_detail {

// A fixed ring of equal blocks, allocated once per run.
class TBlockRing {
 public:
  // Requires: blockBytes >= 1, blockCount >= 1.
  TBlockRing(std::size_t blockBytes, std::size_t blockCount);
  TBlockRing(const TBlockRing&) = delete;
  TBlockRing& operator=(const TBlockRing&) = delete;

  // The next block in ring order, waiting until no lane holds it any more. The engine owns it
  // until it calls Share() or Release().
  uint8_t* Acquire(int* index);
  // The block will be released `holders` more times (by lanes) before it is reused.
  void Share(int index, int holders);
  // One holder is done with the block.
  void Release(int index);
  // Waits until no lane holds any block (before the engine reuses blocks out of order).
  void WaitAllFree();
  std::size_t BlockBytes() const { return blockBytes; }

 private:
  const std::size_t blockBytes;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<int> holders;  // guarded by mutex
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t next = 0;  // engine thread only
};

// One SHA-256 computed on a thread of its own over the blocks given to it, in order.
class TShaLane {
 public:
  // ring: where shared blocks go back; must outlive the lane.
  explicit TShaLane(TBlockRing& ring);
  ~TShaLane();  // stops and joins the thread (pending blocks are dropped and released)
  TShaLane(const TShaLane&) = delete;
  TShaLane& operator=(const TShaLane&) = delete;

  // Starts a new hash once everything submitted so far has been hashed.
  void Reset();
  // Hashes a shared ring block (the lane releases it when done).
  void SubmitBlock(int index, const uint8_t* data, std::size_t length);
  // Hashes a copy of a few bytes (prefixes, footers, trailers).
  void SubmitCopy(const void* data, std::size_t length);
  // The context once everything submitted so far has been hashed (a copy: the lane goes on).
  TSHA256Context Snapshot();

 private:
  struct TJob {
    int blockIndex = -1;  // -1: the bytes are in owned
    const uint8_t* data = nullptr;
    std::size_t length = 0;
    std::vector<uint8_t> owned;
  };
  void Run();
  void WaitIdle(std::unique_lock<std::mutex>& lock);

  TBlockRing& ring;
  std::mutex mutex;
  std::condition_variable wake;  // jobs queued or stop
  std::condition_variable idle;  // queue drained
  std::deque<TJob> jobs;         // guarded by mutex
  bool busy = false;             // guarded by mutex: a job is being hashed
  bool stop = false;             // guarded by mutex
  TSHA256Context context{};      // lane thread while busy; engine thread only when idle
  std::thread thread;
};

}  // namespace kelvra::core_detail
