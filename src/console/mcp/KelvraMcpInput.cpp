#include "KelvraMcpInput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kelvra {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Runs its routine when the scope that holds it ends, however it ends.
class TOfferSettlement {
 public:
  explicit TOfferSettlement(std::function<void()> settleRoutine) : settle(std::move(settleRoutine)) {}
  ~TOfferSettlement() { settle(); }
  TOfferSettlement(const TOfferSettlement&) = delete;
  TOfferSettlement& operator=(const TOfferSettlement&) = delete;

 private:
  std::function<void()> settle;
};

}  // namespace

TMcpInput::TMcpInput(int inputFd, std::function<void()> onArrival)
    : fd(inputFd), arrival(std::move(onArrival)) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  stopReadFd = ends[0];
  stopWriteFd = ends[1];
}

TMcpInput::~TMcpInput() {
  RequestStop();
  if (reader.joinable()) reader.join();
  CloseFd(stopReadFd);
  CloseFd(stopWriteFd);
}

void TMcpInput::Start() { reader = std::thread([this] { ReadLoop(); }); }

void TMcpInput::RequestStop() {
  const char byte = 1;
  // The pipe is non-blocking: when it is full, a stop is already on its way.
  [[maybe_unused]] const ssize_t n = ::write(stopWriteFd, &byte, 1);
  isStopRequested.store(true);
  std::lock_guard<std::mutex> guard(lock);
  changed.notify_all();
}

bool TMcpInput::StopRequested() const { return isStopRequested.load(); }

bool TMcpInput::EndOfInput() const {
  std::lock_guard<std::mutex> guard(lock);
  return isEnded;
}

bool TMcpInput::NextLine(TMcpInputLine& line) {
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [this] {
    return !keptLines.empty() || !lines.empty() || isEnded || isStopRequested.load();
  });
  if (isStopRequested.load()) return false;
  // Lines kept from an offer arrived before every line not offered yet.
  std::deque<TMcpInputLine>& from = keptLines.empty() ? lines : keptLines;
  if (from.empty()) return false;
  line = std::move(from.front());
  from.pop_front();
  queuedBytes -= line.text.size();
  changed.notify_all();
  return true;
}

void TMcpInput::TakeNewLines(const std::function<bool(const TMcpInputLine&)>& take) {
  std::deque<TMcpInputLine> offered;
  {
    std::lock_guard<std::mutex> guard(lock);
    offered.swap(lines);
  }
  // Offered without the lock: take may write to the output, which may block. Lines that arrive
  // meanwhile go to the emptied queue, after the ones offered now.
  std::deque<TMcpInputLine> kept;
  std::size_t takenBytes = 0;
  // However the offer ends, a throw from take included: the lines not taken go back in order,
  // those kept first, and the bytes taken leave the count.
  const TOfferSettlement settle([&] {
    std::lock_guard<std::mutex> guard(lock);
    for (TMcpInputLine& line : kept) keptLines.push_back(std::move(line));
    for (TMcpInputLine& line : offered) keptLines.push_back(std::move(line));
    queuedBytes -= takenBytes;
    changed.notify_all();
  });
  while (!offered.empty()) {
    const std::size_t size = offered.front().text.size();
    if (take(offered.front())) {
      takenBytes += size;
    } else {
      kept.push_back(std::move(offered.front()));
    }
    offered.pop_front();
  }
}

void TMcpInput::ReadLoop() {
  std::vector<char> buffer(kReadChunkBytes);
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard,
                   [this] { return queuedBytes < kMaxLineBytes || isStopRequested.load(); });
    }
    if (isStopRequested.load()) return MarkEnd(true);
    pollfd watched[2] = {{fd, POLLIN, 0}, {stopReadFd, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return EndAndWatchStop();
    }
    if (watched[1].revents != 0) {
      isStopRequested.store(true);
      return MarkEnd(true);
    }
    if (watched[0].revents & POLLNVAL) return EndAndWatchStop();  // no standard input at all
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return EndAndWatchStop();
    Consume(buffer.data(), static_cast<std::size_t>(n));
  }
}

void TMcpInput::EndAndWatchStop() {
  MarkEnd(false);
  // The calls already read are still served: a stop (a signal) must still reach them.
  pollfd watched = {stopReadFd, POLLIN, 0};
  while (::poll(&watched, 1, -1) < 0) {
    if (errno != EINTR) return;
  }
  isStopRequested.store(true);
  MarkEnd(true);
}

void TMcpInput::Consume(const char* data, std::size_t size) {
  while (size > 0) {
    const void* found = std::memchr(data, '\n', size);
    const std::size_t segment =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : size;
    if (!isSkippingLongLine) {
      if (partial.size() + segment > kMaxLineBytes) {
        partial.clear();
        partial.shrink_to_fit();
        isSkippingLongLine = true;
        QueueLine(TMcpInputLine{std::string(), true});
      } else {
        partial.append(data, segment);
      }
    }
    if (!found) return;
    if (!isSkippingLongLine) {
      if (!partial.empty() && partial.back() == '\r') partial.pop_back();
      QueueLine(TMcpInputLine{std::move(partial), false});
      partial = std::string();
    }
    isSkippingLongLine = false;
    data += segment + 1;
    size -= segment + 1;
  }
}

void TMcpInput::QueueLine(TMcpInputLine line) {
  {
    std::lock_guard<std::mutex> guard(lock);
    queuedBytes += line.text.size();
    lines.push_back(std::move(line));
    changed.notify_all();
  }
  if (arrival) arrival();
}

void TMcpInput::MarkEnd(bool isStop) {
  if (!isStop && !isSkippingLongLine && !partial.empty()) {
    QueueLine(TMcpInputLine{std::move(partial), false});
  }
  partial.clear();
  {
    std::lock_guard<std::mutex> guard(lock);
    isEnded = true;
    changed.notify_all();
  }
  if (arrival) arrival();
}

}  // namespace kelvra
