// The buffer ring between the reading thread and the hash threads.

#include <algorithm>

#include "KelvraChecksumRing.h"

namespace kelvra::checksum_detail {

// Tracks the buffers with running counts under one mutex: the reader raises published, and each
// lane raises its own entry in consumed. The differences tell how many blocks await a lane and how
// many buffers are taken, and a count modulo blockCount picks the slot. Filling and hashing go on
// outside the lock, between AcquireFree and Publish and between Next and Release.
TBlockRing::TBlockRing(std::size_t bytesPerBlock, int blocks, int laneCount)
    : blockBytes(bytesPerBlock),
      blockCount(blocks),
      // Not zeroed: every byte a lane reads was written by the reader first.
      storage(std::make_unique_for_overwrite<uint8_t[]>(bytesPerBlock *
                                                        static_cast<std::size_t>(blocks))),
      laneWake(std::make_unique<std::condition_variable[]>(static_cast<std::size_t>(laneCount))),
      lengths(static_cast<std::size_t>(blocks), 0),
      consumed(static_cast<std::size_t>(laneCount), 0),
      isLaneWaiting(static_cast<std::size_t>(laneCount), 0) {}

uint64_t TBlockRing::SlowestLaneLocked() const {
  return *std::min_element(consumed.begin(), consumed.end());
}

uint8_t* TBlockRing::AcquireFree() {
  std::unique_lock<std::mutex> guard(lock);
  const auto count = static_cast<uint64_t>(blockCount);
  if (!isCancelled && published - SlowestLaneLocked() >= count) {
    isReaderWaiting = true;
    readerWake.wait(guard, [&] { return isCancelled || published - SlowestLaneLocked() < count; });
    isReaderWaiting = false;
  }
  if (isCancelled) return nullptr;
  return storage.get() + static_cast<std::size_t>(published % count) * blockBytes;
}

void TBlockRing::Publish(std::size_t length) {
  const std::lock_guard<std::mutex> guard(lock);
  lengths[static_cast<std::size_t>(published % static_cast<uint64_t>(blockCount))] = length;
  ++published;
  for (std::size_t lane = 0; lane < consumed.size(); ++lane) {
    if (isLaneWaiting[lane] && published - consumed[lane] >= std::max<uint64_t>(1, WakeMark())) {
      laneWake[lane].notify_one();
    }
  }
}

void TBlockRing::Close() {
  const std::lock_guard<std::mutex> guard(lock);
  isClosed = true;
  // Wakes lanes whatever the mark: fewer blocks than half the ring may be left, and no later
  // Publish would wake a lane for them.
  for (std::size_t lane = 0; lane < consumed.size(); ++lane) laneWake[lane].notify_one();
}

void TBlockRing::Cancel() {
  const std::lock_guard<std::mutex> guard(lock);
  isCancelled = true;
  for (std::size_t lane = 0; lane < consumed.size(); ++lane) laneWake[lane].notify_one();
  readerWake.notify_one();
}

bool TBlockRing::Next(int lane, const uint8_t*& data, std::size_t& length) {
  const auto index = static_cast<std::size_t>(lane);
  std::unique_lock<std::mutex> guard(lock);
  // Only this lane's Release raises its count, so the value holds while the wait gives up the
  // lock.
  const uint64_t wanted = consumed[index];
  if (!isCancelled && !isClosed && wanted >= published) {
    isLaneWaiting[index] = 1;
    laneWake[index].wait(guard, [&] { return isCancelled || isClosed || wanted < published; });
    isLaneWaiting[index] = 0;
  }
  // After Close the remaining published blocks are still delivered; a cancel drops them.
  if (isCancelled || wanted >= published) return false;
  const auto slot = static_cast<std::size_t>(wanted % static_cast<uint64_t>(blockCount));
  data = storage.get() + slot * blockBytes;
  length = lengths[slot];
  return true;
}

void TBlockRing::Release(int lane) {
  const std::lock_guard<std::mutex> guard(lock);
  ++consumed[static_cast<std::size_t>(lane)];
  // Only progress of the slowest lane frees a buffer. With 4 buffers, 6 published and that lane at
  // 3, one is free and the reader sleeps on; at 4, two are free, which meets the mark of 2.
  if (isReaderWaiting &&
      static_cast<uint64_t>(blockCount) - (published - SlowestLaneLocked()) >=
          std::max<uint64_t>(1, WakeMark())) {
    readerWake.notify_one();
  }
}

}  // namespace kelvra::checksum_detail
