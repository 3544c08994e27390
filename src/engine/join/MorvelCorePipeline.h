// The join engine's copy pipeline (module-internal): the shared ring of blocks with a lane for
// each SHA-256 of the run (the whole file's, and the current piece's when a manifest lists it)
// and one that writes the output, so that the engine's thread only reads and computes the
// CRC-32s and the run costs about what the SHA-256 alone costs (see KelvraBlockPipe.h).
//
// Threads: every routine is called from the engine's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KelvraBlockPipe.h"
#include "KelvraFileAPI.h"

namespace kelvra::join_detail {

class TUnitePipeline {
 public:
  // Requires: blockBytes >= 1.
  TUnitePipeline(std::size_t blockBytes, bool hashWhole, bool hashPiece)
      : ring(blockBytes, TBlockRing::BlocksFor(blockBytes)), writer(ring) {
    if (hashWhole) whole = std::make_unique<TShaLane>(ring);
    if (hashPiece) piece = std::make_unique<TShaLane>(ring);
  }
  ~TUnitePipeline() {
    // The lanes end before the ring they give blocks back to.
    piece.reset();
    whole.reset();
  }
  TUnitePipeline(const TUnitePipeline&) = delete;
  TUnitePipeline& operator=(const TUnitePipeline&) = delete;

  std::size_t BlockBytes() const { return ring.BlockBytes(); }
  // The next block, once no lane holds it. The engine owns it until the next Acquire().
  uint8_t* Acquire() {
    current = ring.Acquire();
    return ring.Data(current);
  }
  // The block last acquired, filled with length bytes, goes to the chosen lanes (the hashes that
  // exist; the output set by SetOutput). The engine may go on reading it but must not change it.
  void Submit(std::size_t length, bool toWhole, bool toPiece, bool toOutput) {
    if (length == 0) return;
    if (toWhole && whole) whole->SubmitBlock(current, length);
    if (toPiece && piece) piece->SubmitBlock(current, length);
    if (toOutput) writer.SubmitBlock(current, length);
  }
  // Later blocks submitted to the output are written to it, from position on. The output must
  // stay open until the writes are drained.
  void SetOutput(TStream& output, int64_t position) {
    const auto* file = dynamic_cast<const TFdStream*>(&output);
    TStream* target = &output;
    writer.SetTarget([target](const void* data, std::size_t length) { target->Write(data, length); },
                     file ? file->Handle() : -1, position);
  }
  // Waits for the writes in flight; raises the first write error.
  void DrainWrites() { writer.Drain(); }
  void DrainWritesQuietly() { writer.DrainQuietly(); }
  void ThrowIfWriteFailed() const { writer.ThrowIfFailed(); }

  // Starts the piece's hash anew, once everything submitted to it is hashed.
  void ResetPiece() {
    if (piece) piece->Reset();
  }
  // The piece's digest over everything submitted since ResetPiece().
  TSHA256Digest PieceDigest() { return piece ? piece->Digest() : TSHA256Digest{}; }
  // The whole file's state over everything submitted so far.
  TSHA256Context WholeContext() {
    if (whole) return whole->Snapshot();
    TSHA256Context empty{};
    Sha256Init(empty);
    return empty;
  }

 private:
  TBlockRing ring;
  TWriteLane writer;
  std::unique_ptr<TShaLane> whole;
  std::unique_ptr<TShaLane> piece;
  int current = 0;  // the block last acquired
};

// Waits, on every way out of a copy, for the writes still in flight, so that the output outlives
// them.
class TUniteWritesGuard {
 public:
  explicit TUniteWritesGuard(TUnitePipeline& blocks) : pipeline(blocks) {}
  TUniteWritesGuard(const TUniteWritesGuard&) = delete;
  TUniteWritesGuard& operator=(const TUniteWritesGuard&) = delete;
  ~TUniteWritesGuard() { pipeline.DrainWritesQuietly(); }

 private:
  TUnitePipeline& pipeline;
};

}  // namespace kelvra::join_detail
