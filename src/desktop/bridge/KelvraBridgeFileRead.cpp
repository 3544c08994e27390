// A small file read whole on a worker thread.
#include "KelvraBridgeFileRead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

void ReadWholeFile(const std::string& path, int64_t maxBytes, TFileReadResult* result) {
  int openError = 0;
  const int fd = OpenRegularFileForRead(path, &openError);
  if (fd < 0) {
    result->error = std::strerror(openError != 0 ? openError : errno);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result->error = std::strerror(errno);
  } else if (st.st_size > maxBytes) {
    result->tooLarge = true;
  }
  char buffer[65536];
  while (result->error.empty() && !result->tooLarge) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result->error = std::strerror(errno);
    if (n <= 0) break;
    result->bytes.append(buffer, static_cast<std::size_t>(n));
    if (static_cast<int64_t>(result->bytes.size()) > maxBytes) result->tooLarge = true;
  }
  ::close(fd);
  if (result->tooLarge) result->bytes.clear();
  result->ok = result->error.empty() && !result->tooLarge;
}

}  // namespace

TFileReadThread::TFileReadThread(TSyncQueue& ownerQueue, std::string path, int64_t maxBytes)
    : TWorkerThread(ownerQueue), filePath(std::move(path)), limitBytes(maxBytes) {}

TFileReadThread::~TFileReadThread() { Stop(); }

void TFileReadThread::Execute() {
  try {
    ReadWholeFile(filePath, limitBytes, &result);
  } catch (const std::bad_alloc&) {
    result = TFileReadResult();
    result.error = std::strerror(ENOMEM);
  }
  if (!Terminated()) RaiseEvent(OnDone, *this, result);
}

}  // namespace kelvra
