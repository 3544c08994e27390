// A small file read whole on a worker thread.
#include "KelvraBridgeFileRead.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "KelvraFileAPI.h"

namespace kelvra {

// Runs one ReadSmallFile() call on the worker's thread and sorts its errno code into the outcomes
// the owner's event carries: content, too large, or a reason text.
TFileReadThread::TFileReadThread(TSyncQueue& ownerQueue, std::string path, int64_t maxBytes)
    : TWorkerThread(ownerQueue), filePath(std::move(path)), limitBytes(maxBytes) {}

// Stop() has to run here, while filePath and result still exist, because Execute() uses both.
TFileReadThread::~TFileReadThread() { Stop(); }

void TFileReadThread::Execute() {
  int error = 0;
  try {
    error = ReadSmallFile(filePath, limitBytes, &result.bytes);
  } catch (const std::bad_alloc&) {
    result.bytes.clear();
    error = ENOMEM;
  }
  result.ok = error == 0;
  result.tooLarge = error == EFBIG;
  if (!result.ok && !result.tooLarge) result.error = std::strerror(error);
  if (!Terminated()) RaiseEvent(OnDone, *this, result);
}

}  // namespace kelvra
