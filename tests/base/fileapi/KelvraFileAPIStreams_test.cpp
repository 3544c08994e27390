// The stream classes and TFile: creation modes, regular-file-only opening (a FIFO must be
// refused, not waited on), short reads looped to the end, and failures carrying errno and path.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraFileAPITestHook.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

// The errno of the system_error that action throws; 0 when it throws nothing.
int ErrnoOf(const std::function<void()>& action, std::string* what = nullptr) {
  // Only std::system_error is turned into a number. Another exception type passes through and
  // fails the calling test, and what keeps its old text when nothing is thrown.
  try {
    action();
  } catch (const std::system_error& e) {
    if (what) *what = e.what();
    return e.code().value();
  }
  return 0;
}

// Three bytes are written and nothing is truncated here, so "old-content" becomes "new-content"
// when the opening kept the file and "new" when it emptied or created it. The overloads let the
// TFile and stream cases share that one payload.
void WriteNew(TFile& file) { file.Write("new", 3); }
void WriteNew(TStream& stream) { stream.Write("new", 3); }

TEST(FileApiOpening, CreationModesKeepOrReplaceAsAsked) {
  enum TInitial { kAbsent, kExisting, kLinkToVictim };
  struct TCase {
    const char* label;
    TInitial initial;
    std::function<void(const std::string&)> openAndWrite;
    int errnoValue;       // 0: opens
    const char* content;  // the file afterwards
  };
  using C = TFileCreation;
  const auto file = [](C creation) {
    // The creation mode is captured by value because the returned lambda is stored in the case
    // table and runs long after this call has ended.
    return [creation](const std::string& path) {
      TFile f(path, creation, TFileAccess::ReadWrite, TFileShare::Read);
      WriteNew(f);
    };
  };
  const auto stream = [](unsigned mode) {
    return [mode](const std::string& path) {
      TKVFileStream s(path, mode);
      WriteNew(s);
    };
  };
  // Opening and writing count as one action, so the errno may come from either step: a stream
  // opened with kFmOpenRead opens well and fails with EBADF only at the write. A link counts as an
  // existing name for the create-new modes, hence EEXIST even though the link is not the victim
  // file itself.
  const TCase cases[] = {
      {"TFile create always replaces", kExisting, file(C::CreateAlways), 0, "new"},
      {"TFile create new refuses an existing file", kExisting, file(C::CreateNew), EEXIST,
       "old-content"},
      {"TFile create new refuses a planted link", kLinkToVictim, file(C::CreateNew), EEXIST,
       nullptr},
      {"TFile create new", kAbsent, file(C::CreateNew), 0, "new"},
      {"TFile open existing, missing", kAbsent, file(C::OpenExisting), ENOENT, nullptr},
      {"TFile open existing keeps the rest", kExisting, file(C::OpenExisting), 0, "new-content"},
      {"TFile open always keeps the rest", kExisting, file(C::OpenAlways), 0, "new-content"},
      {"TFile open always creates", kAbsent, file(C::OpenAlways), 0, "new"},
      {"stream create truncates", kExisting, stream(kFmCreate), 0, "new"},
      {"stream create-new refuses an existing file", kExisting, stream(kFmCreateNew), EEXIST,
       "old-content"},
      {"stream create-new refuses a planted link", kLinkToVictim, stream(kFmCreateNew), EEXIST,
       nullptr},
      {"stream open write keeps the rest", kExisting, stream(kFmOpenWrite | kFmShareDenyNone), 0,
       "new-content"},
      {"stream open read-write, missing", kAbsent, stream(kFmOpenReadWrite), ENOENT, nullptr},
      {"stream opened for reading cannot write", kExisting, stream(kFmOpenRead), EBADF,
       "old-content"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own folder, so a file or link left by one mode cannot decide the outcome
    // of the next.
    TScopedTempDir dir;
    const std::string path = dir / "file";
    const std::string victim = dir / "victim";
    test::WriteFile(victim, "victim");
    if (c.initial == kExisting) test::WriteFile(path, "old-content");
    if (c.initial == kLinkToVictim) {
      ASSERT_EQ(0, symlink(victim.c_str(), path.c_str()));
    }
    std::string what;
    EXPECT_EQ(c.errnoValue, ErrnoOf([&] { c.openAndWrite(path); }, &what));
    // A failure has to name the path in double quotes. The text is streamed into the assertion
    // because it is what a failing case needs to show.
    if (c.errnoValue != 0) {
      EXPECT_NE(std::string::npos, what.find("\"" + path + "\"")) << what;
    }
    // A null content means there is nothing to compare. Then the name must not exist at all, so a
    // refused open has not created it, except in the link cases, where the link was planted
    // beforehand.
    if (c.content) {
      EXPECT_EQ(c.content, test::ReadFile(path));
    } else if (c.initial != kLinkToVictim) {
      EXPECT_FALSE(test::PathExists(path));
    }
    // Checked after every case, but it matters most for the planted link: an open that followed it
    // would have truncated or overwritten the victim.
    EXPECT_EQ("victim", test::ReadFile(victim));
  }
}

// Labels of the read openers that did not refuse path with the given errno.
std::vector<std::string> OpenersNotRefusing(const std::string& path, int expected) {
  // Each entry brings one way of reporting failure, be it an exception, an error out-parameter,
  // errno or a returned code, down to a plain int that is 0 on success. A new reader must follow
  // the same convention to be comparable in the loop below.
  const std::pair<const char*, std::function<int()>> openers[] = {
      {"TKVSequentialReadStream", [&] { return ErrnoOf([&] { TKVSequentialReadStream s(path); }); }},
      {"TKVFileStream read",
       [&] { return ErrnoOf([&] { TKVFileStream s(path, kFmOpenRead | kFmShareDenyNone); }); }},
      {"TFile read", [&] {
         return ErrnoOf([&] { TFile f(path, TFileCreation::OpenExisting, TFileAccess::Read,
                                      TFileShare::ReadWrite); });
       }},
      {"OpenRegularFileForRead", [&] {
         int err = 0;
         const int fd = OpenRegularFileForRead(path, &err);
         if (fd >= 0) close(fd);
         return fd >= 0 ? 0 : err;
       }},
      {"LongFileOpen read", [&] {
         const int fd = LongFileOpen(path, static_cast<int>(TFileAccess::Read));
         // errno is copied at once, before close or another call can change it. The copy means
         // something only when fd is negative.
         const int err = errno;
         if (fd >= 0) close(fd);
         return fd >= 0 ? 0 : err;
       }},
      {"ReadSmallFile", [&] {
         std::string bytes;
         return ReadSmallFile(path, 16, &bytes);
       }},
  };
  std::vector<std::string> failed;
  // A label is collected on any mismatch, so an opener that succeeds and one that fails with a
  // different errno are both listed. An empty result means that every opener gave exactly the
  // expected errno.
  for (const auto& [label, open] : openers) {
    if (open() != expected) failed.push_back(label);
  }
  return failed;
}

TEST(FileApiOpening, ReadersRefuseAnythingButARegularFile) {
  TScopedTempDir dir;
  EXPECT_EQ(std::vector<std::string>{}, OpenersNotRefusing(dir.Path(), EISDIR));
  EXPECT_EQ(std::vector<std::string>{}, OpenersNotRefusing("/dev/null", EINVAL));
  test::WriteFile(dir / "regular", "x");
  // This is the counter-check: all six return 0 for a regular file, 0 differs from EINVAL, and so
  // all six labels come back. Without it, openers that refused everything would pass the FIFO and
  // /dev/null checks. The 6 must change along with the table.
  EXPECT_EQ(6u, OpenersNotRefusing(dir / "regular", EINVAL).size());  // all open it
}

TEST(FileApiOpening, ASmallFileIsReadWholeAndALargerOneRefusedBeforeItIsRead) {
  TScopedTempDir dir;
  const std::string path = dir / "f";
  const struct {
    const char* label;
    int64_t size;
    int expected;
  } cases[] = {
      {"empty", 0, 0},
      {"at the limit", 100000, 0},
      {"one byte past it", 100001, EFBIG},
      {"a sparse terabyte (never read)", int64_t{1} << 40, EFBIG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Up to 100001 bytes the content is written in full. The terabyte case writes one byte and
    // leaves the rest to truncate.
    const std::string content(c.size <= 100001 ? static_cast<std::size_t>(c.size) : 1, 'k');
    test::WriteFile(path, content);
    // For the first three sizes this changes nothing. For the last it extends the one-byte file to
    // 2^40 bytes as a hole, which needs a file system that supports sparse files of that length.
    ASSERT_EQ(0, truncate(path.c_str(), c.size));
    // The old text shows that the output is replaced in every outcome: by the content on success,
    // by an empty string on EFBIG, and below on ENOENT.
    std::string bytes = "left over";
    EXPECT_EQ(c.expected, ReadSmallFile(path, 100000, &bytes));
    EXPECT_EQ(bytes, c.expected == 0 ? content : "");
  }
  std::string bytes = "left over";
  EXPECT_EQ(ENOENT, ReadSmallFile(dir / "missing", 100, &bytes));
  EXPECT_EQ(bytes, "");
}

// The child's exit status is the number of openers that did not refuse the FIFO with EINVAL, so 0
// means all did. If an open blocks, SIGALRM kills the child after 30 seconds, which is not a
// normal exit and fails the test. The DeathTest suffix makes googletest run this suite before the
// others.
TEST(FileApiOpeningDeathTest, AFifoWithoutWriterIsRefusedNotWaitedOn) {
  TScopedTempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
  // In a child with a watchdog: an open that waits for a writer would hang the suite.
  EXPECT_EXIT(
      {
        alarm(30);
        _exit(static_cast<int>(OpenersNotRefusing(fifo, EINVAL).size()));
      },
      testing::ExitedWithCode(0), "");
}

// A stream over one end of a SOCK_SEQPACKET pair: every read() returns at most one message, so
// short reads happen for certain, not by timing.
class TPacketStream : public TFdStream {
 public:
  // The name "packets" stands where a path would and is what the end-of-file message is expected
  // to quote.
  explicit TPacketStream(int ownedFd) : TFdStream(ownedFd, "packets") {}
};

// Everything is queued before the reader starts, so no second thread is needed and the messages
// must fit the socket's buffer. Sent text is appended, not assigned, so callers pass an empty
// string. A null result means the setup failed.
std::unique_ptr<TPacketStream> PacketStream(const std::vector<std::size_t>& messages,
                                            std::string* sent) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  char next = 'A';
  for (std::size_t length : messages) {
    // Each message has its own letter: lengths 10, 7 and 13 give ten A, seven B and thirteen C, so
    // lost or reordered pieces show up in the comparison.
    const std::string message(length, next++);
    if (write(pair[1], message.data(), message.size()) != static_cast<ssize_t>(length)) {
      return nullptr;
    }
    *sent += message;
  }
  // With the writing end closed, a read returns 0 once the queued messages are used up. Were it
  // left open, the cases that ask for more than was sent would block forever.
  close(pair[1]);
  return std::make_unique<TPacketStream>(pair[0]);
}

TEST(FileApiStreamReading, ShortReadsAreLoopedAndOnlyTheEndStopsThem) {
  struct TCase {
    const char* label;
    std::vector<std::size_t> messages;
    std::size_t asked, expected;
  };
  // The messages of a case must not add up to more than it asks for, because a SOCK_SEQPACKET read
  // into too small a buffer discards the rest of that message. In the first case the space left
  // goes 30, 20, 13, 0, and each message fits. A zero-length message would look like the end.
  const TCase cases[] = {
      {"three reads fill the request", {10, 7, 13}, 30, 30},
      {"the end comes first", {10, 10}, 30, 20},
      {"nothing at all", {}, 8, 0},
      {"one byte at a time", {1, 1, 1, 1, 1}, 5, 5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string sent;
    std::unique_ptr<TPacketStream> stream = PacketStream(c.messages, &sent);
    ASSERT_NE(nullptr, stream);
    std::string buffer(c.asked, '\0');
    EXPECT_EQ(c.expected, stream->Read(buffer.data(), c.asked));
    EXPECT_EQ(sent.substr(0, c.expected), buffer.substr(0, c.expected));

    // The first stream is drained, so ReadBuffer gets a new one with the same messages, and sent
    // is cleared because PacketStream appends to it.
    sent.clear();
    stream = PacketStream(c.messages, &sent);
    ASSERT_NE(nullptr, stream);
    std::string what;
    // Read reports a short count, while ReadBuffer treats it as an error: 20 bytes of 30 is a
    // result for the one and EIO for the other.
    EXPECT_EQ(c.expected == c.asked ? 0 : EIO,
              ErrnoOf([&] { stream->ReadBuffer(buffer.data(), c.asked); }, &what));
    if (c.expected != c.asked) {
      EXPECT_NE(std::string::npos, what.find("\"packets\"")) << what;
    }
  }
}

TEST(FileApiStreamReading, ReadBufferPastTheEndOfAFileThrows) {
  TScopedTempDir dir;
  const std::string path = dir / "ten";
  test::WriteFile(path, "0123456789");
  char buffer[16];
  TFile file(path, TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::Read);
  file.ReadBuffer(buffer, 6);
  std::string what;
  // Six of the ten bytes are gone, so four remain and a request for five cannot be filled.
  EXPECT_EQ(EIO, ErrnoOf([&] { file.ReadBuffer(buffer, 5); }, &what));
  EXPECT_EQ("Unexpected end of file \"" + path + "\": Input/output error", what);
  TKVSequentialReadStream stream(path);
  stream.ReadBuffer(buffer, 10);
  EXPECT_EQ(EIO, ErrnoOf([&] { stream.ReadBuffer(buffer, 1); }));
  // At the end of the file Read returns 0 without throwing, even right after ReadBuffer has failed
  // there.
  EXPECT_EQ(0u, stream.Read(buffer, 1));
}

TEST(FileApiStreamFaults, InjectedFailuresCarryTheErrnoAndThePath) {
  struct TCase {
    const char* label;
    TFileOp op;
    int errnoValue;
    const char* failingSuffix;  // the hook fails the file layer's call on path + this
    std::function<void(const std::string&)> action;
  };
  const TCase cases[] = {
      {"sequential open", TFileOp::Open, EACCES, "",
       [](const std::string& p) { TKVSequentialReadStream s(p); }},
      {"TFile create", TFileOp::Open, EACCES, ".new",
       [](const std::string& p) {
         TFile f(p + ".new", TFileCreation::CreateNew, TFileAccess::Write, TFileShare::None);
       }},
      {"sequential read", TFileOp::Read, EIO, "",
       [](const std::string& p) {
         TKVSequentialReadStream s(p);
         char b[4];
         s.Read(b, 4);
       }},
      {"TFile read", TFileOp::Read, EIO, "",
       [](const std::string& p) {
         TFile f(p, TFileCreation::OpenExisting, TFileAccess::Read, TFileShare::Read);
         char b[4];
         f.Read(b, 4);
       }},
      {"TFile write", TFileOp::Write, ENOSPC, "",
       [](const std::string& p) {
         TFile f(p, TFileCreation::OpenExisting, TFileAccess::Write, TFileShare::None);
         f.Write("data", 4);
       }},
      {"stream write", TFileOp::Write, ENOSPC, "",
       [](const std::string& p) {
         TKVFileStream s(p, kFmOpenReadWrite);
         s.Write("data", 4);
       }},
      {"TFile sync", TFileOp::Fsync, EIO, "",
       [](const std::string& p) {
         TFile f(p, TFileCreation::OpenExisting, TFileAccess::ReadWrite, TFileShare::None);
         f.Sync();
       }},
      {"stream sync", TFileOp::Fsync, EIO, "",
       [](const std::string& p) {
         TKVFileStream s(p, kFmOpenReadWrite);
         s.Sync();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TScopedTempDir dir;
    const std::string path = dir / "file";
    test::WriteFile(path, "original");
    const std::string target = path + c.failingSuffix;
    // Only the chosen operation on the exact target fails; 0 lets the other calls run, such as the
    // open that must succeed before a read or write can fail. The lambda refers to c and target,
    // so the hook is declared after them and goes away first.
    test::TScopedFaultHook hook([&](TFileOp op, const std::string& p) {
      return op == c.op && p == target ? c.errnoValue : 0;
    });
    std::string what;
    EXPECT_EQ(c.errnoValue, ErrnoOf([&] { c.action(path); }, &what));
    EXPECT_NE(std::string::npos, what.find("\"" + target + "\"")) << what;
    // An injected write or sync failure must not have touched the old bytes, and a refused create
    // must not leave a file behind.
    EXPECT_EQ("original", test::ReadFile(path));
    EXPECT_FALSE(test::PathExists(path + ".new"));
  }
  // The message reads as the join engine reports an unopenable piece.
  TScopedTempDir dir;
  const std::string piece = dir / "piece.001";
  test::WriteFile(piece, "x");
  // This hook fails every operation on every path, so the piece has to be written before it is
  // installed.
  test::TScopedFaultHook hook([](TFileOp, const std::string&) { return EACCES; });
  std::string what;
  ErrnoOf([&] { TKVSequentialReadStream s(piece); }, &what);
  EXPECT_EQ("Unable to open file \"" + piece + "\": Permission denied", what);
}

TEST(FileApiTFile, PositionTruncateAndSize) {
  TScopedTempDir dir;
  const std::string path = dir / "f";
  TFile file(path, TFileCreation::CreateNew, TFileAccess::ReadWrite, TFileShare::None);
  const std::vector<uint8_t> data = test::RandomBytes(100, 1);
  file.Write(data.data(), data.size());
  EXPECT_EQ(100, file.Position());
  // Truncate cuts at the current position, so this seek sets the new size of 40. Ten back from
  // that end is 30, and the ten bytes read there are data[30] to data[39].
  EXPECT_EQ(40, file.Seek(40));
  file.Truncate();
  EXPECT_EQ(40, file.Size());
  EXPECT_EQ(30, file.Seek(-10, TSeekOrigin::End));
  uint8_t tail[10];
  file.ReadBuffer(tail, sizeof tail);
  EXPECT_EQ(0, std::memcmp(tail, data.data() + 30, sizeof tail));

  // The TFile is still open with TFileShare::None, and this second open in the same process is
  // expected to succeed all the same.
  TKVFileStream stream(path, kFmOpenReadWrite);
  stream.SetSize(7);
  EXPECT_EQ(7, stream.Size());
  // SetSize cut the file from 40 to 7 bytes, and four back from the new end is 3.
  EXPECT_EQ(3, stream.Seek(-4, TSeekOrigin::End));
}

}  // namespace
}  // namespace kelvra
