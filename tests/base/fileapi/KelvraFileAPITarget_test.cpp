// The rule for names the user gives (ExamineTarget) and the writers that follow it: a device
// node, a FIFO or a socket under a name is never unlinked or renamed over; a stream is written in
// place when the writer allows it, anything else is refused with its reason. Nodes are made with
// mknod in the test's own folder, never under /dev.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::TScopedTempDir;

// The character device of the null device (1, 3): writes into it go nowhere.
const dev_t kNullDevice = makedev(1, 3);
// A block device number that no driver serves: a write that reached it would fail, not land.
const dev_t kUnservedBlockDevice = makedev(240, 0);

// Stands fd in for standard input, a descriptor the test process inherited, while it lives: only
// an inherited descriptor counts as one the program was given (a test inherits 0-2 alone).
class TGivenAsInput {
 public:
  explicit TGivenAsInput(int fd) : saved(::dup(STDIN_FILENO)) {
    EXPECT_EQ(STDIN_FILENO, ::dup2(fd, STDIN_FILENO));
  }
  ~TGivenAsInput() {
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
  }
  TGivenAsInput(const TGivenAsInput&) = delete;
  TGivenAsInput& operator=(const TGivenAsInput&) = delete;

 private:
  int saved;
};

class FileApiTarget : public testing::Test {
 protected:
  void SetUp() override {
    canMakeDevices = ::geteuid() == 0;
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    test::WriteFile(file, "mine");
    ASSERT_EQ(0, ::symlink(file.c_str(), (dir / "link").c_str()));
    ASSERT_EQ(0, ::symlink(fifo.c_str(), (dir / "link-to-fifo").c_str()));
    ASSERT_EQ(0, ::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()));
    ASSERT_EQ(0, ::mkdir((dir / "folder").c_str(), 0755));
    MakeSocket(socketPath);
    if (canMakeDevices) {
      ASSERT_EQ(0, ::mknod(charDevice.c_str(), S_IFCHR | 0666, kNullDevice));
      ASSERT_EQ(0, ::chmod(charDevice.c_str(), 0666));  // whatever the umask
      ASSERT_EQ(0, ::mknod(blockDevice.c_str(), S_IFBLK | 0600, kUnservedBlockDevice));
    }
  }

  void TearDown() override {
    if (socketFd >= 0) ::close(socketFd);
  }

  void MakeSocket(const std::string& path) {
    socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socketFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(0, ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address));
  }

  // The kind of node under the name, without following a link ('-' regular, 'l', 'p', 'c',
  // 'b', 's', 'd').
  static char NodeOf(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return '?';
    if (S_ISREG(st.st_mode)) return '-';
    if (S_ISLNK(st.st_mode)) return 'l';
    if (S_ISFIFO(st.st_mode)) return 'p';
    if (S_ISCHR(st.st_mode)) return st.st_rdev == kNullDevice ? 'c' : 'C';
    if (S_ISBLK(st.st_mode)) return st.st_rdev == kUnservedBlockDevice ? 'b' : 'B';
    if (S_ISSOCK(st.st_mode)) return 's';
    if (S_ISDIR(st.st_mode)) return 'd';
    return '?';
  }

  static TReplaceFileOptions UserNamed() {
    TReplaceFileOptions options;
    options.followLink = true;
    options.writeStreams = true;
    return options;
  }

  TScopedTempDir dir;
  const std::string file = dir / "file";
  const std::string fifo = dir / "fifo";
  const std::string socketPath = dir / "socket";
  const std::string charDevice = dir / "null";
  const std::string blockDevice = dir / "disk";
  bool canMakeDevices = false;
  int socketFd = -1;
};

TEST_F(FileApiTarget, ExamineTellsWhatLiesUnderTheName) {
  struct TCase {
    const char* name;
    bool followLink;
    TTargetKind kind;
    const char* path;  // relative to the folder; "" for the name itself
    const char* why;
    bool needsDevices;
  };
  const TCase cases[] = {
      {"missing", true, TTargetKind::Missing, "", "", false},
      {"file", true, TTargetKind::File, "", "", false},
      {"link", false, TTargetKind::Link, "", "", false},
      {"link", true, TTargetKind::File, "file", "", false},
      {"dangling", true, TTargetKind::Missing, "", "", false},
      {"fifo", true, TTargetKind::Stream, "", "", false},
      {"link-to-fifo", true, TTargetKind::Stream, "", "", false},
      {"link-to-fifo", false, TTargetKind::Link, "", "", false},
      {"socket", true, TTargetKind::Refused, "", "it is a socket, not a file", false},
      {"folder", true, TTargetKind::Refused, "", "it is a folder", false},
      {"null", true, TTargetKind::Stream, "", "", true},
      {"disk", true, TTargetKind::Refused, "", "it is a block device, not a file", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.followLink ? " (links followed)" : ""));
    if (c.needsDevices && !canMakeDevices) continue;
    const TTarget target = ExamineTarget(dir / c.name, c.followLink);
    EXPECT_EQ(c.kind, target.kind);
    // A followed link gives the file's canonical path.
    const std::string expected =
        *c.path != '\0' ? std::filesystem::canonical(dir / c.path).string() : dir / c.name;
    EXPECT_EQ(expected, target.path);
    EXPECT_EQ(c.why, target.why);
  }
}

// A user's log or text goes into a device or FIFO as the shell's ">" would send it; the node
// stays what it was.
TEST_F(FileApiTarget, StreamsAreWrittenInPlaceWhereTheWriterAllowsIt) {
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  std::string reason;
  EXPECT_TRUE(ReplaceFileWhole(dir / "link-to-fifo", "log text\r\n", UserNamed(), nullptr,
                               &reason))
      << reason;
  char got[64] = {};
  EXPECT_EQ(10, ::read(reader, got, sizeof got));
  EXPECT_EQ("log text\r\n", std::string(got));
  ::close(reader);
  EXPECT_EQ('p', NodeOf(fifo));
  EXPECT_EQ('l', NodeOf(dir / "link-to-fifo"));

  // A FIFO nobody reads is refused at once, never waited on.
  errno = 0;
  EXPECT_FALSE(ReplaceFileWhole(fifo, "x", UserNamed(), nullptr, &reason));
  EXPECT_EQ(ENXIO, errno);
  EXPECT_EQ("it is a FIFO that no program reads", reason);
  EXPECT_EQ('p', NodeOf(fifo));

  if (canMakeDevices) {
    EXPECT_TRUE(ReplaceFileWhole(charDevice, std::string(1u << 20, 'x'), UserNamed(), nullptr,
                                 &reason))
        << reason;
    EXPECT_EQ('c', NodeOf(charDevice));
    struct stat st;
    ASSERT_EQ(0, ::lstat(charDevice.c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 07777);  // no mode given to a device
  }
}

// "/dev/stdout" is a link to /proc/self/fd/1, whose text names a pipe no path reaches: the
// kernel's resolution decides, and the pipe gets the bytes. Here a link of the test's own stands
// in for it, so that nothing under /dev is touched.
TEST_F(FileApiTarget, ALinkThroughProcReachesThePipeBehindIt) {
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC));
  const std::string standardOutput = dir / "stdout";
  ASSERT_EQ(0, ::symlink("/proc/self/fd/0", standardOutput.c_str()));
  {
    const TGivenAsInput given(pipeFds[1]);
    EXPECT_EQ(TTargetKind::Stream, ExamineTarget(standardOutput, true).kind);
    std::string reason;
    EXPECT_TRUE(ReplaceFileWhole(standardOutput, "through", UserNamed(), nullptr, &reason))
        << reason;
  }
  ::close(pipeFds[1]);
  char got[16] = {};
  EXPECT_EQ(7, ::read(pipeFds[0], got, sizeof got));
  EXPECT_EQ("through", std::string(got));
  ::close(pipeFds[0]);
  EXPECT_EQ('l', NodeOf(standardOutput));
}

// A descriptor the program was given is written through itself, as the shell opened it: after
// what was written there before, appended where it appends, never replaced; whatever name leads
// to it (its own, a link to it, or the file itself when it is standard output).
TEST_F(FileApiTarget, ADescriptorOfTheProgramIsWrittenAsTheShellOpenedIt) {
  const std::string shellFile = dir / "shell.out";
  test::WriteFile(shellFile, "earlier\n");
  struct stat before;
  ASSERT_EQ(0, ::stat(shellFile.c_str(), &before));
  const int appending = ::open(shellFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(appending, 0);
  const std::string byNumber = "/dev/fd/0";
  const std::string linkToIt = dir / "stdout";
  ASSERT_EQ(0, ::symlink("/proc/self/fd/0", linkToIt.c_str()));
  std::string reason;
  {
    const TGivenAsInput given(appending);
    EXPECT_EQ(STDIN_FILENO, ProgramDescriptorOf(byNumber));
    EXPECT_EQ(STDIN_FILENO, ProgramDescriptorOf(linkToIt));
    EXPECT_EQ(-1, ProgramDescriptorOf(file));
    for (const std::string& name : {byNumber, linkToIt}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(TTargetKind::Stream, ExamineTarget(name, true).kind);
      EXPECT_TRUE(ReplaceFileWhole(name, name + "\n", UserNamed(), nullptr, &reason)) << reason;
    }
  }
  // Standard output, told by identity: the file itself names it.
  const int savedOutput = ::dup(STDOUT_FILENO);
  ASSERT_GE(savedOutput, 0);
  ASSERT_EQ(STDOUT_FILENO, ::dup2(appending, STDOUT_FILENO));
  const int identity = ProgramDescriptorOf(shellFile);
  const TTargetKind kind = ExamineTarget(shellFile, true).kind;
  const bool written = ReplaceFileWhole(shellFile, "by identity\n", UserNamed(), nullptr, &reason);
  ASSERT_EQ(STDOUT_FILENO, ::dup2(savedOutput, STDOUT_FILENO));
  ::close(savedOutput);
  EXPECT_EQ(STDOUT_FILENO, identity);
  EXPECT_EQ(TTargetKind::Stream, kind);
  EXPECT_TRUE(written) << reason;
  ::close(appending);
  EXPECT_EQ("earlier\n" + byNumber + "\n" + linkToIt + "\nby identity\n",
            test::ReadFile(shellFile));
  struct stat after;
  ASSERT_EQ(0, ::stat(shellFile.c_str(), &after));
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ('l', NodeOf(linkToIt));

  // Without append, the bytes go where the descriptor stands, after what it wrote.
  const int writing = ::open(shellFile.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(writing, 0);
  ASSERT_EQ(8, ::write(writing, "console\n", 8));
  {
    const TGivenAsInput given(writing);
    EXPECT_TRUE(ReplaceFileWhole("/proc/self/fd/0", "log\n", UserNamed(), nullptr, &reason))
        << reason;
  }
  ::close(writing);
  EXPECT_EQ("console\nlog\n", test::ReadFile(shellFile));

  // One open for reading only is no output of the program.
  const int reading = ::open(shellFile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  errno = 0;
  {
    const TGivenAsInput given(reading);
    EXPECT_FALSE(ReplaceFileWhole("/dev/fd/0", "x", UserNamed(), nullptr, &reason));
  }
  EXPECT_EQ(EBADF, errno);
  EXPECT_EQ("it is an input of the program itself, open for reading only", reason);
  ::close(reading);
  EXPECT_EQ("console\nlog\n", test::ReadFile(shellFile));
}

// A descriptor the program opened itself (a pipe of its own, a file it has open), one that is not
// open at all, or a socket given as anything but standard output or error is no place to write,
// whatever names it: refused with its reason, and nothing arrives there.
TEST_F(FileApiTarget, OnlyADescriptorTheProgramWasGivenIsWrittenThrough) {
  int pipeFds[2];
  ASSERT_EQ(0, ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK));
  const int own = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(own, 0);
  const std::string linkToPipe = dir / "to-pipe";
  ASSERT_EQ(0, ::symlink(("/proc/self/fd/" + std::to_string(pipeFds[1])).c_str(),
                         linkToPipe.c_str()));
  const std::string ownedItself = "it names no descriptor the program was given";
  const int closed = ::dup(own);
  ASSERT_GE(closed, 0);
  ::close(closed);
  for (const std::string& name : {"/dev/fd/" + std::to_string(pipeFds[1]),
                                  "/proc/self/fd/" + std::to_string(own), linkToPipe,
                                  "/dev/fd/" + std::to_string(closed)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-1, ProgramDescriptorOf(name));
    const TTarget target = ExamineTarget(name, true);
    EXPECT_EQ(TTargetKind::Refused, target.kind);
    EXPECT_EQ(ownedItself, target.why);
    std::string reason;
    EXPECT_FALSE(ReplaceFileWhole(name, "x", UserNamed(), nullptr, &reason));
    EXPECT_EQ(ownedItself, reason);
  }
  char got[8];
  EXPECT_EQ(-1, ::read(pipeFds[0], got, sizeof got));
  EXPECT_EQ(EAGAIN, errno);
  EXPECT_EQ("mine", test::ReadFile(file));
  ::close(own);

  int pair[2];
  ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair));
  {
    const TGivenAsInput given(pair[1]);
    const TTarget target = ExamineTarget("/dev/fd/0", true);
    EXPECT_EQ(TTargetKind::Refused, target.kind);
    EXPECT_EQ("it is a socket, not a file", target.why);
    EXPECT_FALSE(ReplaceFileWhole("/dev/fd/0", "x", UserNamed(), nullptr, nullptr));
  }
  EXPECT_EQ(-1, ::read(pair[0], got, sizeof got));
  EXPECT_EQ(EAGAIN, errno);
  for (const int fd : {pipeFds[0], pipeFds[1], pair[0], pair[1]}) ::close(fd);
}

// Files of the program's own never take a stream, and nothing takes a socket, a folder or a
// block device: each is refused with its reason and left as it was, with no temporary behind.
TEST_F(FileApiTarget, RefusalsLeaveTheNodeAndNothingElse) {
  struct TCase {
    const char* name;
    bool userNamed;
    int err;
    const char* why;
    char node;
    bool needsDevices;
  };
  const TCase cases[] = {
      {"fifo", false, EINVAL, "it is a device or FIFO, not a file", 'p', false},
      {"link-to-fifo", false, 0, "", '-', false},  // the link itself is replaced, as before
      {"socket", true, EINVAL, "it is a socket, not a file", 's', false},
      {"socket", false, EINVAL, "it is a socket, not a file", 's', false},
      {"folder", true, EISDIR, "it is a folder", 'd', false},
      {"null", false, EINVAL, "it is a device or FIFO, not a file", 'c', true},
      {"disk", true, EINVAL, "it is a block device, not a file", 'b', true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.userNamed ? " named by the user" : " of our own"));
    if (c.needsDevices && !canMakeDevices) continue;
    const std::string path = dir / c.name;
    std::string err;
    std::string reason;
    errno = 0;
    const bool ok = ReplaceFileWhole(path, "text",
                                     c.userNamed ? UserNamed() : TReplaceFileOptions{}, &err,
                                     &reason);
    EXPECT_EQ(c.err == 0, ok);
    EXPECT_EQ(c.node, NodeOf(path));
    if (c.err == 0) continue;
    EXPECT_EQ(c.err, errno);
    EXPECT_EQ(c.why, reason);
    EXPECT_EQ("Unable to replace file \"" + path + "\": " + c.why, err);
    const test::TCommandResult temporaries =
        test::RunCommand("find " + test::ShellQuote(dir.Path()) + " -name '*.tmp'");
    EXPECT_EQ("", temporaries.output);
  }
}

TEST_F(FileApiTarget, MoveNeverRenamesOverADeviceFifoOrSocket) {
  for (const char* name : {"fifo", "socket", "null"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "null" && !canMakeDevices) continue;
    const std::string source = dir / "finished.kvpart";
    test::WriteFile(source, "rebuilt");
    const char before = NodeOf(dir / name);
    bool copied = true;
    errno = 0;
    EXPECT_FALSE(MoveOrCopyFile(source, dir / name, copied));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_FALSE(copied);
    EXPECT_EQ(before, NodeOf(dir / name));
    EXPECT_EQ("rebuilt", test::ReadFile(source));
  }
}

// In a sticky folder everyone may write to, a device or FIFO that neither the user nor the
// folder's owner made is someone else's trap, as the kernel's protected_fifos has it: refused.
TEST_F(FileApiTarget, AStreamSomeoneElseLeftInASharedFolderIsRefused) {
  if (!canMakeDevices) GTEST_SKIP() << "needs root to give files other owners";
  const std::string shared = dir / "shared";
  ASSERT_EQ(0, ::mkdir(shared.c_str(), 0700));
  ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
  const std::string planted = shared + "/kelvra.log";
  ASSERT_EQ(0, ::mkfifo(planted.c_str(), 0666));
  ASSERT_EQ(0, ::chown(planted.c_str(), 4242, static_cast<gid_t>(-1)));
  const int reader = ::open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const TTarget target = ExamineTarget(planted, true);
  EXPECT_EQ(TTargetKind::Refused, target.kind);
  EXPECT_EQ("it is a device or FIFO that another user left in a shared folder", target.why);
  std::string reason;
  EXPECT_FALSE(ReplaceFileWhole(planted, "secret", UserNamed(), nullptr, &reason));
  EXPECT_EQ(target.why, reason);
  char got[8];
  EXPECT_EQ(0, ::read(reader, got, sizeof got));  // nothing arrived: no writer ever came
  ::close(reader);

  // The user's own FIFO there is the user's to use.
  ASSERT_EQ(0, ::chown(planted.c_str(), ::geteuid(), static_cast<gid_t>(-1)));
  EXPECT_EQ(TTargetKind::Stream, ExamineTarget(planted, true).kind);
}

}  // namespace
}  // namespace kelvra
