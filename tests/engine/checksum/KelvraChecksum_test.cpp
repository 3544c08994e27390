// ComputeChecksums against outside tools (md5sum, sha256sum, python3 zlib.crc32), on both the
// plain loop (small buffers, small files) and the threaded one, and every way a run can fail:
// nothing to open, a FIFO, a failing read, a file that shrinks, an abort, a throwing handler.
#include "KelvraChecksum.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RandomBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;

// The CRC is kept as a number but the digests as text, so the code under test has to produce the
// same lower-case hex digits that md5sum and sha256sum print.
struct TOracle {
  uint32_t crc32 = 0;
  std::string md5;
  std::string sha256;
};

// What tools nobody here wrote say about the files, in the same order. One run of each tool for
// all of them: python3 alone takes a second or two to start on some machines.
std::vector<TOracle> OraclesOf(const std::vector<std::string>& paths) {
  std::string quoted;
  // One quoted list, with a space before each path, is appended to all three commands. Every tool
  // therefore sees the files in the same order, and answer n belongs to paths[n].
  for (const std::string& path : paths) quoted += " " + ShellQuote(path);
  const auto md5 = RunCommand("md5sum" + quoted);
  const auto sha = RunCommand("sha256sum" + quoted);
  // The program sits in single quotes for the shell, so its own strings must use double quotes. It
  // carries c from chunk to chunk and prints one decimal CRC per file; the quoted paths after it
  // become sys.argv[1:].
  const auto crc = RunCommand(
      "python3 -c 'import sys, zlib\n"
      "for name in sys.argv[1:]:\n"
      "    c = 0\n"
      "    with open(name, \"rb\") as f:\n"
      "        for b in iter(lambda: f.read(1 << 20), b\"\"): c = zlib.crc32(b, c)\n"
      "    print(c)'" +
      quoted);
  if (md5.exitCode != 0 || sha.exitCode != 0 || crc.exitCode != 0) {
    // Thrown because the gtest ASSERT macros return without a value and so can't be used in a
    // function that returns one. The exception fails the calling test before empty oracles are
    // compared.
    throw std::runtime_error("an oracle failed");
  }
  std::istringstream md5Lines(md5.output), shaLines(sha.output), crcLines(crc.output);
  std::vector<TOracle> oracles(paths.size());
  // The three streams advance in step, one answer per file. Reading the CRC with >> skips the
  // newline left by the previous one.
  for (TOracle& oracle : oracles) {
    std::string md5Line, shaLine;
    uint64_t crcValue = 0;
    if (!std::getline(md5Lines, md5Line) || !std::getline(shaLines, shaLine) ||
        !(crcLines >> crcValue)) {
      throw std::runtime_error("an oracle answered too little");
    }
    // Only the digest at the start of the line is wanted; the file name follows it. GNU md5sum and
    // sha256sum put a backslash first when a name contains a backslash or newline, so such names
    // would shift these columns.
    oracle.md5 = md5Line.substr(0, 32);
    oracle.sha256 = shaLine.substr(0, 64);
    // zlib.crc32 in python3 yields an unsigned value below 2^32, so narrowing from 64 bits loses
    // nothing.
    oracle.crc32 = static_cast<uint32_t>(crcValue);
  }
  return oracles;
}

using TProgressCalls = std::vector<std::pair<int64_t, int64_t>>;

// The returned handler holds a reference to calls, so the vector has to outlive the run it is
// passed to.
TChecksumProgress Recorder(TProgressCalls& calls) {
  return [&calls](int64_t done, int64_t size) { calls.emplace_back(done, size); };
}

class ChecksumTest : public testing::Test {
 protected:
  // Runs even when a test body ends early, so an installed fault hook can't reach into the next
  // test.
  void TearDown() override { SetFileFaultHookForTests(nullptr); }

  std::string MakeFile(const std::string& name, int64_t size, uint32_t seed = 7) {
    const std::string path = dir / name;
    WriteFile(path, RandomBytes(static_cast<std::size_t>(size), seed));
    return path;
  }

  TScopedTempDir dir;
};

// ---- Values ----

TEST_F(ChecksumTest, ValuesMatchOutsideToolsForEverySizeAndBuffer) {
  // Sizes around the block sizes, and one file of many blocks; 1 KiB buffers take the plain
  // loop, 64 KiB and 1 MiB buffers the threaded one on the multi-block file.
  const int64_t sizes[] = {0, 1, 1023, 1024, 1025, 64 * kKiB - 1, 64 * kKiB, 64 * kKiB + 1,
                           5 * kMiB + 3};
  const int64_t buffers[] = {1024, 64 * kKiB, kMiB, 4 * kMiB};
  std::vector<std::string> paths;
  for (const int64_t size : sizes) {
    // The size serves as both name and seed, which gives each length a file of its own.
    paths.push_back(MakeFile("f" + std::to_string(size), size, static_cast<uint32_t>(size)));
  }
  const std::vector<TOracle> oracles = OraclesOf(paths);
  for (std::size_t n = 0; n < paths.size(); ++n) {
    const int64_t size = sizes[n];
    const std::string& path = paths[n];
    const TOracle& oracle = oracles[n];
    for (const int64_t buffer : buffers) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", buffer " << buffer);
      TChecksumResult result;
      TProgressCalls calls;
      ASSERT_TRUE(ComputeChecksums(path, buffer, result, nullptr, Recorder(calls)))
          << result.message;
      EXPECT_EQ(kChecksumCodeOk, result.code);
      EXPECT_EQ("", result.message);
      EXPECT_EQ(size, result.size);
      EXPECT_EQ(size, result.bytesDone);
      EXPECT_EQ(oracle.crc32, result.crc32);
      EXPECT_EQ(oracle.md5, result.md5);
      EXPECT_EQ(oracle.sha256, result.sha256);
      EXPECT_GE(result.elapsedMs, 0);

      // One call per block of the buffer size, the last one at the end.
      const int64_t blocks = size == 0 ? 1 : (size + buffer - 1) / buffer;
      ASSERT_EQ(static_cast<std::size_t>(blocks), calls.size());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        // Each call reports the running total, capped at the file size: for 1025 bytes and a
        // 1024-byte buffer, first 1024, then 1025.
        EXPECT_EQ(std::min<int64_t>(size, static_cast<int64_t>(i + 1) * buffer), calls[i].first);
        EXPECT_EQ(size, calls[i].second);
      }
    }
  }
}

// The expected values are written out, so this check needs no outside tool.
TEST_F(ChecksumTest, EmptyFileGivesTheDigestsOfTheEmptyMessage) {
  WriteFile(dir / "empty", std::string());
  TChecksumResult result;
  TProgressCalls calls;
  ASSERT_TRUE(ComputeChecksums(dir / "empty", kMiB, result, nullptr, Recorder(calls)));
  EXPECT_EQ(0u, result.crc32);
  EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", result.md5);
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", result.sha256);
  // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
  // inside the braces.
  EXPECT_EQ((TProgressCalls{{0, 0}}), calls);
}

TEST_F(ChecksumTest, BufferSizesAreClampedTo1KiBAnd64MiB) {
  // Both limits map to themselves, 4096 passes through unchanged, and anything outside the range,
  // negative requests included, moves to the nearer limit.
  const std::pair<int64_t, std::size_t> cases[] = {
      {-5, 1024}, {0, 1024}, {10, 1024}, {1024, 1024}, {4096, 4096},
      {64 * kMiB, 64 * kMiB}, {64 * kMiB + 1, 64 * kMiB}, {1024 * kMiB, 64 * kMiB}};
  for (const auto& [requested, used] : cases) {
    EXPECT_EQ(used, ClampChecksumBufferSize(requested)) << requested;
  }
}

TEST_F(ChecksumTest, LargeFileWithAClampedHugeBufferMatchesTheTools) {
  // 64 MiB + 1 read with "1 GiB" buffers: two blocks of the largest size, threaded.
  const int64_t size = 64 * kMiB + 1;
  const std::string path = MakeFile("big", size, 99);
  const TOracle oracle = OraclesOf({path}).at(0);
  TChecksumResult result;
  TProgressCalls calls;
  ASSERT_TRUE(ComputeChecksums(path, 1024 * kMiB, result, nullptr, Recorder(calls)));
  EXPECT_EQ(oracle.crc32, result.crc32);
  EXPECT_EQ(oracle.md5, result.md5);
  EXPECT_EQ(oracle.sha256, result.sha256);
  // This also shows that the clamp is applied within the run: the second block carries just the
  // last byte, whereas an unclamped 1 GiB buffer would have given a single call.
  EXPECT_EQ((TProgressCalls{{64 * kMiB, size}, {size, size}}), calls);
}

// ---- Failures ----

TEST_F(ChecksumTest, NothingReadableToOpenFailsAtOnceWithTheSystemText) {
  ASSERT_EQ(0, ::mkfifo((dir / "fifo").c_str(), 0600));  // no writer: an open would block
  ASSERT_EQ(0, ::mkdir((dir / "folder").c_str(), 0700));
  // err is the errno value whose strerror text must appear in the message, next to the path.
  struct TCase {
    const char* label;
    std::string path;
    int err;
  };
  const TCase cases[] = {{"missing", dir / "missing", ENOENT},
                         {"fifo", dir / "fifo", EINVAL},
                         {"folder", dir / "folder", EISDIR}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.label);
    TChecksumResult result;
    TProgressCalls calls;
    EXPECT_FALSE(ComputeChecksums(c.path, kMiB, result, nullptr, Recorder(calls)));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(kChecksumCodeCannotRead, result.code);
    EXPECT_NE(std::string::npos, result.message.find(c.path)) << result.message;
    EXPECT_NE(std::string::npos, result.message.find(std::strerror(c.err))) << result.message;
    // A size of -1 means the file was never opened, which sets it apart from an empty file with
    // size 0.
    EXPECT_EQ(-1, result.size);
    EXPECT_EQ(0, result.bytesDone);
    EXPECT_TRUE(calls.empty());
  }
}

// Plain loop (1 KiB blocks of a 64 KiB file) and threaded loop (64 KiB blocks of a 4 MiB file).
struct TLoopCase {
  // Also used as the file name, so the two loops work on separate files.
  const char* label;
  int64_t fileBytes;
  int64_t bufferBytes;
};
// Both cases come to 64 blocks (64 KiB / 1 KiB and 4 MiB / 64 KiB), so a failure in the second or
// third block falls well before the end.
constexpr TLoopCase kLoops[] = {{"plain", 64 * kKiB, 1024}, {"threaded", 4 * kMiB, 64 * kKiB}};

TEST_F(ChecksumTest, InjectedFailuresOfOpenAndReadAreReported) {
  for (const TLoopCase& loop : kLoops) {
    const std::string path = MakeFile(loop.label, loop.fileBytes);
    struct TFault {
      const char* label;
      TFileOp op;
      int failingCall;  // 1-based
      int err;
    };
    const TFault faults[] = {{"open", TFileOp::Open, 1, EACCES},
                             {"first read", TFileOp::Read, 1, EIO},
                             {"third read", TFileOp::Read, 3, EIO}};
    for (const TFault& fault : faults) {
      SCOPED_TRACE(testing::Message() << loop.label << ", " << fault.label);
      // Atomic, so that the count holds whichever thread makes the file call.
      std::atomic<int> calls{0};
      // Returning 0 lets the call through; another value is the errno it fails with. Only calls of
      // the chosen kind on this path are counted, and the equality test fails exactly one of them:
      // with failingCall 3, calls 1 and 2 pass and the third fails.
      SetFileFaultHookForTests([&](TFileOp op, const std::string& name) {
        if (op != fault.op || name != path) return 0;
        return ++calls == fault.failingCall ? fault.err : 0;
      });
      TChecksumResult result;
      EXPECT_FALSE(ComputeChecksums(path, loop.bufferBytes, result));
      // Removed within the same iteration because the lambda refers to calls, fault and path,
      // which go out of scope.
      SetFileFaultHookForTests(nullptr);
      EXPECT_EQ(kChecksumCodeCannotRead, result.code);
      EXPECT_NE(std::string::npos, result.message.find(std::strerror(fault.err)))
          << result.message;
      EXPECT_EQ(fault.op == TFileOp::Open ? -1 : loop.fileBytes, result.size);
      // Blocks finished before the failure still count: a third read failing leaves 2 * 1024 =
      // 2048 bytes in the plain loop and 131072 in the threaded one. A failing open or first read
      // leaves 0.
      EXPECT_EQ((fault.failingCall - 1) * loop.bufferBytes, result.bytesDone);
      EXPECT_EQ("", result.md5);
      EXPECT_EQ("", result.sha256);
    }
  }
}

TEST_F(ChecksumTest, AbortBeforeABlockStopsTheRun) {
  for (const TLoopCase& loop : kLoops) {
    SCOPED_TRACE(loop.label);
    const std::string path = MakeFile(loop.label, loop.fileBytes);
    std::atomic<bool> abortFlag{false};
    TChecksumResult result;
    int calls = 0;
    // The flag is raised from inside the first progress call, which ties the abort to a block
    // boundary instead of to timing. The threaded loop must not count blocks it may have read
    // ahead.
    EXPECT_FALSE(ComputeChecksums(path, loop.bufferBytes, result, &abortFlag,
                                  [&](int64_t, int64_t) {
                                    ++calls;
                                    abortFlag.store(true);
                                  }));
    EXPECT_EQ(kChecksumCodeAborted, result.code);
    EXPECT_EQ("Checksum aborted", result.message);
    EXPECT_EQ(loop.bufferBytes, result.bytesDone);  // one block, then the flag was seen
    EXPECT_LT(result.bytesDone, result.size);
    EXPECT_EQ(1, calls);
    EXPECT_EQ("", result.sha256);
  }
}

TEST_F(ChecksumTest, AbortIsSeenBeforeTheFirstBlockAndAfterTheLast) {
  WriteFile(dir / "empty", std::string());
  // Both files fit into one buffer. The empty one has no block to read, so the flag has to be
  // checked even when there is no data, or the run would end as a success.
  const std::string cases[] = {dir / "empty", MakeFile("small", 3000)};
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    // A const flag can be passed because the run only reads it.
    const std::atomic<bool> abortFlag{true};
    TChecksumResult result;
    EXPECT_FALSE(ComputeChecksums(path, kMiB, result, &abortFlag));
    EXPECT_EQ(kChecksumCodeAborted, result.code);
    EXPECT_EQ(0, result.bytesDone);
  }
}

TEST_F(ChecksumTest, AFileThatShrinksWhileReadStopsWithWhereItEnded) {
  for (const TLoopCase& loop : kLoops) {
    SCOPED_TRACE(loop.label);
    const std::string path = MakeFile(loop.label, loop.fileBytes);
    // Cut inside the second block once the first has been read.
    const int64_t cutAt = loop.bufferBytes + loop.bufferBytes / 2 + 5;
    TChecksumResult result;
    bool isCut = false;
    // The expected numbers hold only if the second block is read after the first progress call has
    // returned. Read earlier, it would arrive whole and the run would stop at a later byte.
    EXPECT_FALSE(ComputeChecksums(path, loop.bufferBytes, result, nullptr,
                                  [&](int64_t, int64_t) {
                                    if (isCut) return;
                                    isCut = true;
                                    // A failed ASSERT leaves only this lambda, which must return
                                    // void for it to compile; the run itself goes on.
                                    ASSERT_EQ(0, ::truncate(path.c_str(), cutAt));
                                  }));
    EXPECT_EQ(kChecksumCodeCannotRead, result.code);
    // The total is the size found at the start, not the shortened one.
    EXPECT_EQ("Read stopped at byte " + std::to_string(cutAt) + " of " +
                  std::to_string(loop.fileBytes),
              result.message);
    // The part of the second block that could still be read is counted: 1541 - 1024 = 517 bytes in
    // the plain loop.
    EXPECT_EQ(cutAt, result.bytesDone);
  }
}

TEST_F(ChecksumTest, AThrowingProgressHandlerEndsTheRunWithItsText) {
  for (const TLoopCase& loop : kLoops) {
    SCOPED_TRACE(loop.label);
    const std::string path = MakeFile(loop.label, loop.fileBytes);
    TChecksumResult result;
    // The exception must be caught inside the run and turned into a false return, with its what()
    // text as the message and the same code as a read failure. The first call already reports a
    // full block, so it is the one that throws.
    EXPECT_FALSE(ComputeChecksums(path, loop.bufferBytes, result, nullptr,
                                  [](int64_t done, int64_t) {
                                    if (done > 0) throw std::runtime_error("handler gave up");
                                  }));
    EXPECT_EQ(kChecksumCodeCannotRead, result.code);
    EXPECT_EQ("handler gave up", result.message);
    EXPECT_FALSE(result.ok);
  }
}

}  // namespace
}  // namespace kelvra
