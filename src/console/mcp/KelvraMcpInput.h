// The MCP server's standard input: a thread of its own reads it and cuts it into lines, so that
// while a tool call runs on the main thread the server still sees a ping to answer, a
// cancellation of the call, or a stop. The thread outlives the end of input: it then watches
// the stop pipe alone, so that a stop signal still reaches the calls that are being served.
//
// Lines are cut at LF; a CR before the LF is removed; the bytes after the last LF form a last
// line at the end of input. The partial line is capped at kMaxLineBytes: a longer line is
// dropped up to its LF and queued as a marker (isTooLong) in its place, so the server answers it
// and memory stays bounded. Complete lines waiting for the server are capped the same way: the
// reader stops reading while they add up to kMaxLineBytes or more.
//
// Owns its thread and a stop pipe; borrows the input descriptor (never closed here).
// Threads: Start(), NextLine() and TakeNewLines() on the owner's thread (one thread);
// RequestStop() and the state queries on any thread; StopWriteFd() is for a signal handler.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kelvra {

struct TMcpInputLine {
  std::string text;        // without LF and a final CR
  bool isTooLong = false;  // the line was longer than kMaxLineBytes and was dropped
};

class TMcpInput {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{64} << 20;
  static constexpr std::size_t kReadChunkBytes = 65536;

  // onArrival runs on the reader thread after each queued line, at the end of input and on a
  // stop, to wake an owner that waits elsewhere (TSyncQueue::WakePump). It must not call back
  // into this object. Throws std::system_error when no pipe can be made.
  TMcpInput(int inputFd, std::function<void()> onArrival);
  // RequestStop(), then joins the thread.
  ~TMcpInput();
  TMcpInput(const TMcpInput&) = delete;
  TMcpInput& operator=(const TMcpInput&) = delete;

  // Starts the reader thread. Throws std::system_error when it cannot.
  void Start();

  // The next line in arrival order; waits for one. False once stopped, or at the end of input
  // when every line has been handed out.
  bool NextLine(TMcpInputLine& line);
  // Offers each line that arrived since the previous call, in order. A line that take accepts
  // (returns true) leaves the queue; the others stay, in order, for NextLine(). Does not wait.
  void TakeNewLines(const std::function<bool(const TMcpInputLine&)>& take);

  // The reader met the end of input (lines may still be queued).
  bool EndOfInput() const;
  // Ends reading: NextLine() returns false from now on. Async-signal-safe through StopWriteFd():
  // writing one byte there has the same effect, seen by the reader thread.
  void RequestStop();
  bool StopRequested() const;
  int StopWriteFd() const { return stopWriteFd; }

 private:
  void ReadLoop();
  // Marks the end of input, then waits for a stop and marks it too.
  void EndAndWatchStop();
  // Appends bytes to the partial line, queuing each line they complete.
  void Consume(const char* data, std::size_t size);
  void QueueLine(TMcpInputLine line);
  void MarkEnd(bool isStop);

  // Constant after construction.
  const int fd;
  const std::function<void()> arrival;
  int stopReadFd = -1;
  int stopWriteFd = -1;

  // Reader thread only.
  std::string partial;
  bool isSkippingLongLine = false;

  // Protected by lock.
  mutable std::mutex lock;
  std::condition_variable changed;  // a line queued, space freed, end, stop
  // Two queues, so that a line is only ever appended or taken from the front: lines offered to
  // TakeNewLines and left there, in order, then lines not offered yet, in order.
  std::deque<TMcpInputLine> keptLines;
  std::deque<TMcpInputLine> lines;
  std::size_t queuedBytes = 0;      // text of both queues
  bool isEnded = false;

  std::atomic<bool> isStopRequested{false};
  std::thread reader;
};

}  // namespace kelvra
