// Internal to the checksum module: the hand-over of filled buffers from the reading thread to the
// hash threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvra::checksum_detail {

// A ring of equally sized buffers that one reader fills in file order and that each of a fixed
// number of lanes (hash threads) reads in the same order. A buffer goes back to the reader only
// when every lane has released it, so a lane never sees a buffer being rewritten and the reader
// can run up to blockCount buffers ahead of the slowest lane.
//
// Waking a thread costs more than hashing a small block, so sleepers are woken in batches: a
// lane that ran dry sleeps until half the ring is ready for it, the reader until half the ring
// is free (or the end, or a cancel). A sleeper is always woken before the other side could block
// on it: the ring is full, or empty, well past those marks.
//
// Owns the buffers. Threads: the Reader calls come from one thread; each lane calls Next() and
// Release() from its own thread with its own lane index; Close() and Cancel() from the reader.
class TBlockRing {
 public:
  // Requires: blockBytes > 0, blockCount >= 2, laneCount >= 1.
  TBlockRing(std::size_t blockBytes, int blockCount, int laneCount);
  TBlockRing(const TBlockRing&) = delete;
  TBlockRing& operator=(const TBlockRing&) = delete;

  std::size_t BlockBytes() const { return blockBytes; }

  // Reader. The next buffer to fill, once every lane is done with its previous contents;
  // null when cancelled. The buffer is the reader's until Publish().
  uint8_t* AcquireFree();
  // Reader. Hands the buffer from AcquireFree() to the lanes with its first length bytes filled.
  // It stays readable (not writable) by the reader as well.
  void Publish(std::size_t length);
  // Reader. No more blocks: the lanes end once they have hashed every published one.
  void Close();
  // Any thread. The lanes end at once, and AcquireFree() returns null from now on.
  void Cancel();

  // Lane. The next published block for this lane; false at the end (closed and drained, or
  // cancelled).
  bool Next(int lane, const uint8_t*& data, std::size_t& length);
  // Lane. The block from the last Next() is done with.
  void Release(int lane);

 private:
  // Requires: lock held.
  uint64_t SlowestLaneLocked() const;
  // Requires: lock held. How many ready or free buffers make it worth waking a sleeper.
  uint64_t WakeMark() const { return static_cast<uint64_t>(blockCount / 2); }

  // Constant after construction.
  const std::size_t blockBytes;
  const int blockCount;
  std::unique_ptr<uint8_t[]> storage;

  // Protected by lock. Block n lives in buffer n % blockCount.
  std::mutex lock;
  std::unique_ptr<std::condition_variable[]> laneWake;  // per lane: blocks, Close(), Cancel()
  std::condition_variable readerWake;                   // buffers came free, or Cancel()
  std::vector<std::size_t> lengths;
  std::vector<uint64_t> consumed;      // per lane: blocks released
  std::vector<uint8_t> isLaneWaiting;  // per lane
  bool isReaderWaiting = false;
  uint64_t published = 0;
  bool isClosed = false;
  bool isCancelled = false;
};

}  // namespace kelvra::checksum_detail
