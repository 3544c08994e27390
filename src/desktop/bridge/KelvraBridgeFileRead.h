// Reads a small file whole on a thread of its own, so that a slow disk or a file far larger than
// expected never holds the window's thread; the outcome reaches the owner as one event on the
// owner's thread.
//
// The file is read as ReadSmallFile() reads outside input: a FIFO is refused, never waited on,
// and a file past the limit is refused before it is read.
//
// Owns its path and result; borrows the owner's queue (see TWorkerThread).
// Threads: construct, set OnDone, Start() and free on the owner's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "KelvraWorker.h"

namespace kelvra {

struct TFileReadResult {
  bool ok = false;
  bool tooLarge = false;  // refused: larger than the limit
  std::string bytes;      // the content, when ok
  std::string error;      // the system's reason, when neither ok nor tooLarge
};

class TFileReadThread : public TWorkerThread {
 public:
  // Owner's thread only: set before Start(), detached by ClearEvents(). Raised exactly once
  // unless the worker is freed first; the handler may move the bytes out of result.
  std::function<void(TFileReadThread& sender, TFileReadResult& result)> OnDone;

  // A suspended worker (no thread until Start()). Requires: maxBytes >= 0.
  TFileReadThread(TSyncQueue& ownerQueue, std::string path, int64_t maxBytes);
  // Detaches the event and waits for the thread while pumping the owner's queue.
  ~TFileReadThread() override;

  const std::string& Path() const { return filePath; }

 protected:
  void Execute() override;
  void DetachEvents() override { OnDone = nullptr; }

 private:
  // Constant after construction.
  const std::string filePath;
  const int64_t limitBytes;

  // Worker's thread, then the owner's inside the done event.
  TFileReadResult result;
};

}  // namespace kelvra
