// TStreamWriter: a reader that takes nothing holds a write only until the stop query says so,
// whatever kind of stream and descriptor the writer is given; a stream with room, a file and a
// gone reader behave as plain writes do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

// Both ends of a pipe or a socket pair, closed at the end of the test.
struct TChannel {
  int readEnd = -1;
  int writeEnd = -1;
  ~TChannel() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
  }
};

enum class TKind { BlockingPipe, NonBlockingPipe, Fifo, SocketPair };

struct TStallCase {
  const char* label;
  TKind kind;
};

// What a stalled reader can be: the descriptor as a program inherits it (a blocking pipe, whose
// description the shell shares), one opened non-blocking, a FIFO the user named, a socket (which
// cannot be opened again through /proc and is written piece by piece).
constexpr TStallCase kStallCases[] = {
    {"blocking pipe", TKind::BlockingPipe},
    {"non-blocking pipe", TKind::NonBlockingPipe},
    {"FIFO", TKind::Fifo},
    {"socket pair", TKind::SocketPair},
};

void Open(TKind kind, const TScopedTempDir& dir, TChannel& channel) {
  int fds[2] = {-1, -1};
  switch (kind) {
    case TKind::BlockingPipe: ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC)); break;
    case TKind::NonBlockingPipe: ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC | O_NONBLOCK)); break;
    case TKind::SocketPair:
      ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
      break;
    case TKind::Fifo: {
      const std::string path = dir / "fifo";
      ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
      fds[0] = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      fds[1] = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fds[0], 0);
      ASSERT_GE(fds[1], 0);
      break;
    }
  }
  channel.readEnd = fds[0];
  channel.writeEnd = fds[1];
}

TEST(FileApiStreamWriter, AStopEndsTheWaitForAReaderThatTakesNothing) {
  const std::vector<char> bytes(std::size_t{4} << 20, 'x');  // more than any stream buffers
  for (const TStallCase& c : kStallCases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    TChannel channel;
    Open(c.kind, dir, channel);
    const int flagsBefore = ::fcntl(channel.writeEnd, F_GETFL);
    int asked = 0;
    {
      TStreamWriter writer(channel.writeEnd, [&asked] { return ++asked == 3; });
      EXPECT_EQ(ECANCELED, writer.Write(bytes.data(), bytes.size()));
    }
    EXPECT_EQ(3, asked);  // asked only while nothing moved, and never again once it said stop
    // The description the writer was given is as it was: the shell may share it.
    EXPECT_EQ(flagsBefore, ::fcntl(channel.writeEnd, F_GETFL));
    char first = 0;
    EXPECT_EQ(1, ::read(channel.readEnd, &first, 1));  // what fitted went out
    EXPECT_EQ('x', first);
  }
}

TEST(FileApiStreamWriter, RoomFilesAndGoneReadersNeedNoStop) {
  const std::string text = "a line of the log\r\n";
  const auto neverAsked = [] {
    ADD_FAILURE() << "the stop query was asked although nothing had to wait";
    return true;
  };
  for (const TStallCase& c : kStallCases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    TChannel channel;
    Open(c.kind, dir, channel);
    TStreamWriter writer(channel.writeEnd, neverAsked);
    ASSERT_EQ(0, writer.Write(text.data(), text.size()));
    std::string got(text.size(), '\0');
    EXPECT_EQ(static_cast<ssize_t>(text.size()), ::read(channel.readEnd, got.data(), got.size()));
    EXPECT_EQ(text, got);
    // A reader that went away is the write's error, not a wait.
    ::close(channel.readEnd);
    channel.readEnd = -1;
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(EPIPE, writer.Write(text.data(), text.size()));
    ::signal(SIGPIPE, previous);
  }

  TScopedTempDir dir;
  const int file = ::open((dir / "log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  {
    TStreamWriter writer(file, neverAsked);
    EXPECT_EQ(0, writer.Write(text.data(), text.size()));
  }
  EXPECT_EQ(static_cast<off_t>(text.size()), ::lseek(file, 0, SEEK_END));
  ::close(file);
}

}  // namespace
}  // namespace kelvra
