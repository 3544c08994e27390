// The join engine's blocks and SHA-256 lanes (module-internal). SHA-256 is the slowest step of a
// verified join, so each SHA-256 of a run (the whole file's, and the current piece's when a
// manifest lists it) runs on a thread of its own while the engine's thread reads, computes the
// CRC-32s and writes; the run then costs about what the hash alone costs.
//
// The blocks travel without copies: the engine acquires the next block of a fixed ring, reads
// into it, submits it to the lanes that need it and goes on; a block is reused only once every
// lane it went to is done with it. Hand-over is by atomics (a lane sleeps only when it has
// nothing to do), so a block costs no lock and, while both sides are busy, no system call.
//
// Threads: every public routine is called from the engine's thread; a lane's thread touches its
// own context, its job slots and the blocks submitted to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "KelvraSha256.h"

namespace kelvra::join_detail {

class TUniteHasher {
 public:
  // Requires: blockBytes >= 1. With neither hash there is one block and no thread.
  TUniteHasher(std::size_t blockBytes, bool hashWhole, bool hashPiece);
  ~TUniteHasher();  // finishes what was submitted, then joins the lanes
  TUniteHasher(const TUniteHasher&) = delete;
  TUniteHasher& operator=(const TUniteHasher&) = delete;

  std::size_t BlockBytes() const { return blockBytes; }
  // The next block, once no lane holds it. The engine owns it until the next Acquire().
  uint8_t* Acquire();
  // The block last acquired, filled with length bytes, goes to the chosen lanes (those that
  // exist). The engine may go on reading it but must not change it.
  void Submit(std::size_t length, bool toWhole, bool toPiece);
  // Starts the piece's hash anew, once everything submitted to it is hashed.
  void ResetPiece();
  // The piece's digest over everything submitted since ResetPiece().
  TSHA256Digest PieceDigest();
  // The whole file's context over everything submitted so far.
  TSHA256Context WholeContext();

 private:
  class TLane;

  const std::size_t blockBytes;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  // How many lanes still hold each block; written by both sides.
  std::unique_ptr<std::atomic<int32_t>[]> holders;
  std::size_t current = 0;  // engine thread: index of the block last acquired
  std::size_t next = 0;
  std::unique_ptr<TLane> whole;
  std::unique_ptr<TLane> piece;
};

}  // namespace kelvra::join_detail
