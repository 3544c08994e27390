// The CRC-32, MD5 and SHA-256 of one file, computed in a single read pass (ComputeChecksums), and
// the worker that runs that computation on a thread of its own and reports to its owner
// (TChecksumThread). The desktop bridge starts the worker; the MCP server calls the computation
// directly.
//
// Speed: reading and the CRC-32 run on the calling thread, which hands each filled buffer to two
// hash threads (MD5, SHA-256) that work on it at the same time; a small ring of buffers lets the
// reader run ahead. The run therefore costs about as much as the slowest digest (MD5) alone.
// Small buffers and small files take a plain loop on the calling thread: there the hand-over
// would cost more than it saves. Both give the same values.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "KelvraWorker.h"

namespace kelvra {

// Job codes of a checksum run.
constexpr int32_t kChecksumCodeOk = 0;
constexpr int32_t kChecksumCodeCannotRead = -32001;  // the file could not be opened or read
constexpr int32_t kChecksumCodeAborted = -32004;

// Bounds of the caller's buffer size; values outside are clamped to them.
constexpr int64_t kChecksumMinBufferBytes = 1024;
constexpr int64_t kChecksumMaxBufferBytes = int64_t{64} << 20;

struct TChecksumResult {
  bool ok = false;          // the three values are complete
  int32_t code = 0;         // kChecksumCode...
  std::string message;      // error text, empty on success
  int64_t size = -1;        // size of the file, -1 until it was opened
  int64_t bytesDone = 0;    // bytes read
  uint32_t crc32 = 0;       // CRC-32 of the file (the final, inverted value)
  std::string md5;          // 32 lowercase hexadecimal digits
  std::string sha256;       // 64 lowercase hexadecimal digits
  int64_t elapsedMs = 0;    // from the start of the computation to its end, also on failure
};

// Receives (bytesDone, size) after each block, and (0, 0) once for an empty file. May throw: the
// computation then ends with kChecksumCodeCannotRead and the exception's text.
using TChecksumProgress = std::function<void(int64_t bytesDone, int64_t size)>;

// The buffer size actually used for a requested one: clamped to 1 KiB..64 MiB.
std::size_t ClampChecksumBufferSize(int64_t bufferBytes);

// Computes the three checksums of the file at path, reading it once in blocks of the (clamped)
// buffer size. The file is opened through the file layer: anything but a regular file (a FIFO,
// a folder) is refused at once, never waited on. Only the size found at opening is read.
// abortFlag (may be null) is read before each block and once after the last; progress (may be
// empty) runs on the calling thread. Returns result.ok; on failure result.code and
// result.message say why. Never throws for a failure of the file or the handler.
// Threads: any; each call is independent.
bool ComputeChecksums(const std::string& path, int64_t bufferBytes, TChecksumResult& result,
                      const std::atomic<bool>* abortFlag = nullptr,
                      const TChecksumProgress& progress = {});

// Runs ComputeChecksums for one file on a worker thread. Progress reaches the owner at most
// every 100 ms and only when the percentage changed (100 % always), and the done event exactly
// once unless the worker is freed first; both run on the owner's thread through its TSyncQueue.
//
// Owns its settings and result; borrows the owner's queue (see TWorkerThread).
// Threads: construct, set the events, Start(), free on the owner's thread; Abort() from any.
class TChecksumThread : public TWorkerThread {
 public:
  // Owner's thread only: set before Start(), detached by ClearEvents(), read by the worker only
  // inside its synchronised calls. Without OnProgress no progress is computed at all.
  std::function<void(TChecksumThread& sender, int percent, int64_t bytesDone,
                     int64_t totalBytes)>
      OnProgress;
  std::function<void(TChecksumThread& sender, const TChecksumResult& result)> OnDone;

  // A suspended worker (no thread until Start()) with a 4 MiB stack.
  TChecksumThread(TSyncQueue& ownerQueue, std::string path, int64_t bufferBytes);
  // Detaches the events, aborts and waits for the thread while pumping the owner's queue.
  ~TChecksumThread() override;

  // Any thread: the computation stops before its next block (code kChecksumCodeAborted).
  void Abort() override;

  const std::string& Path() const { return filePath; }
  int64_t BufferBytes() const { return bufferSize; }
  // Requires: Finished(). The outcome (also delivered by OnDone).
  const TChecksumResult& Result() const { return result; }

 protected:
  void Execute() override;
  void DetachEvents() override;
  void OnStarting() override;

 private:
  // The worker's progress handler: throttles, then raises OnProgress.
  void ReportProgress(int64_t done, int64_t total);

  // Constant after construction.
  const std::string filePath;
  const int64_t bufferSize;

  // Written by both threads.
  std::atomic<bool> abortFlag{false};

  // Fixed by OnStarting() before the thread exists; read-only afterwards.
  bool hasProgressHandler = false;

  // Worker's thread only; readable by the owner once Finished().
  TChecksumResult result;
  int lastPercent = -1;
  int64_t lastProgressTickMs = 0;
  int64_t lastDone = 0;
  int64_t lastTotal = 0;
};

}  // namespace kelvra
