// Writing into a stream whose reader may stall: the wait for room is poll() in short slices, with
// the writer's stop query asked between them, so that nothing holds the program inside write().

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "KelvraFileAPI.h"
#include "KelvraFileAPIInternal.h"

namespace kelvra {

namespace {

// Larger requests are split: Linux transfers at most about 2 GiB per call anyway.
constexpr std::size_t kMaxStreamTransfer = std::size_t{1} << 30;

bool IsStream(const struct stat& st) {
  return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
}

// A non-blocking open file description of the writer's own on the stream open on fd, or -1.
// Opened through /proc/self/fd, as the kernel opens "/dev/stdout": a pipe, a FIFO or a device
// can be opened again that way (a socket cannot); the result must be the same stream.
int OpenOwnDescription(int fd, const struct stat& st, int flags) {
  const std::string name = "/proc/self/fd/" + std::to_string(fd);
  int own;
  do {
    own = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (flags & O_APPEND));
  } while (own < 0 && errno == EINTR);
  if (own < 0) return -1;
  struct stat ownSt;
  if (::fstat(own, &ownSt) != 0 || ownSt.st_dev != st.st_dev || ownSt.st_ino != st.st_ino ||
      ownSt.st_rdev != st.st_rdev) {
    ::close(own);
    return -1;
  }
  return own;
}

}  // namespace

TStreamWriter::TStreamWriter(int borrowedFd, std::function<bool()> stopRequested)
    : fd(borrowedFd), stop(std::move(stopRequested)) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !IsStream(st)) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
    wait = TWait::Ready;
    return;
  }
  ownFd = OpenOwnDescription(fd, st, flags < 0 ? 0 : flags);
  if (ownFd >= 0) {
    fd = ownFd;
    wait = TWait::Ready;
  } else {
    wait = TWait::Bounded;
  }
}

TStreamWriter::~TStreamWriter() {
  if (ownFd >= 0) ::close(ownFd);
}

// 0 once the stream takes bytes (or reports an error, which the write then returns); EAGAIN
// when a slice passed without room (or a signal cut it short) and the stop query says go on;
// ECANCELED when it says stop; or poll's errno. The query is asked only while nothing moves, so
// a reader that reads still receives everything, even after a stop was asked for.
int TStreamWriter::WaitForRoom() {
  pollfd waiting{fd, POLLOUT, 0};
  const int ready = ::poll(&waiting, 1, kStreamWaitSliceMs);
  if (ready > 0) return 0;
  if (ready < 0 && errno != EINTR) return errno;
  return stop && stop() ? ECANCELED : EAGAIN;
}

int TStreamWriter::Write(const void* data, std::size_t count) {
  if (wait == TWait::None) return fileapi_detail::WriteAll(fd, data, count);
  const auto* bytes = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < count) {
    std::size_t chunk = std::min(count - done, kMaxStreamTransfer);
    if (wait == TWait::Bounded) {
      // A blocking write of more than the room there is would wait inside write(): first the
      // room, then no more than a pipe takes at once when it has room at all.
      if (const int err = WaitForRoom()) {
        if (err == EAGAIN) continue;
        return err;
      }
      chunk = std::min<std::size_t>(chunk, PIPE_BUF);
    }
    const ssize_t put = ::write(fd, bytes + done, chunk);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put == 0) {
      return EIO;  // no progress and no reason: never spin
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int err = WaitForRoom();
      if (err != 0 && err != EAGAIN) return err;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

}  // namespace kelvra
