// The copy pipeline judged by outside tools: what its SHA-256 lane computes must equal
// sha256sum, and what its write lane writes must equal the input (cmp). The ring is kept small
// and the producer refills every block as soon as it gets it, so a block handed out again while
// a lane still held it would change the hash or the file.
#include "KelvraBlockPipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RandomBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

std::string HexOf(const TSHA256Digest& digest) { return Sha256DigestToHex(digest); }

std::string Sha256Sum(const std::string& path) {
  const test::TCommandResult r = RunCommand("sha256sum " + ShellQuote(path));
  EXPECT_EQ(0, r.exitCode);
  return r.output.substr(0, 64);
}

// A file the write lane appends to through stdio.
class TOutFile {
 public:
  explicit TOutFile(const std::string& path) : file(std::fopen(path.c_str(), "wb")) {}
  ~TOutFile() {
    if (file) std::fclose(file);
  }
  TOutFile(const TOutFile&) = delete;
  TOutFile& operator=(const TOutFile&) = delete;
  void Write(const void* data, std::size_t length) {
    if (std::fwrite(data, 1, length, file) != length) {
      throw std::system_error(errno, std::generic_category(), "fwrite");
    }
  }
  void Flush() { std::fflush(file); }

 private:
  std::FILE* file;
};

struct TFeedCase {
  const char* label;
  std::size_t blockBytes;
  std::size_t blockCount;
  std::size_t maxChunk;  // partly filled blocks take 1 to maxChunk bytes (at most blockBytes)
};
constexpr TFeedCase kFeedCases[] = {
    {"one block", 4096, 1, 4096},
    {"small ring, odd chunks", 1000, 4, 1000},
    {"many tiny chunks", 64, 8, 17},
    {"runs of full blocks", 4096, 64, 4096},
    {"large blocks", 1 << 20, 4, 1 << 20},
};

TEST(BlockPipe, LanesSeeEveryByteOnceAndInOrder) {
  TScopedTempDir dir;
  const std::vector<uint8_t> input = RandomBytes(3 * 1000 * 1000 + 7, 5);
  WriteFile(dir / "input", input);
  const std::string expected = Sha256Sum(dir / "input");
  for (const TFeedCase& c : kFeedCases) {
    SCOPED_TRACE(c.label);
    TBlockRing ring(c.blockBytes, c.blockCount);
    TShaLane hash(ring);
    TWriteLane writer(ring);
    TOutFile out(dir / "output");
    writer.SetTarget([&out](const void* data, std::size_t length) { out.Write(data, length); }, -1,
                     0);
    std::size_t done = 0;
    uint32_t step = 0;
    while (done < input.size()) {
      // Mostly full blocks, which travel in runs; a partly filled one now and then ends a run.
      const std::size_t wanted =
          step % 5 == 4 ? std::size_t{1} + (step * 7919u) % c.maxChunk : c.blockBytes;
      const std::size_t length = std::min({input.size() - done, c.maxChunk, wanted});
      if (step % 11 == 5) {
        // A few bytes of their own between the blocks (prefixes, trailers).
        hash.SubmitCopy(input.data() + done, length);
        writer.SubmitCopy(input.data() + done, length);
      } else {
        const int index = ring.Acquire();
        std::memcpy(ring.Data(index), input.data() + done, length);
        hash.SubmitBlock(index, length);
        writer.SubmitBlock(index, length);
      }
      done += length;
      ++step;
    }
    writer.Drain();
    out.Flush();
    EXPECT_EQ(expected, HexOf(hash.Digest()));
    EXPECT_EQ(0, RunCommand("cmp -s " + ShellQuote(dir / "input") + " " +
                            ShellQuote(dir / "output")).exitCode);
  }
}

TEST(BlockPipe, AHashStartsAnewAfterReset) {
  TScopedTempDir dir;
  const std::vector<uint8_t> input = RandomBytes(200000, 9);
  const std::size_t half = 123457;
  WriteFile(dir / "first", std::vector<uint8_t>(input.begin(), input.begin() + half));
  WriteFile(dir / "second", std::vector<uint8_t>(input.begin() + half, input.end()));
  TBlockRing ring(4096, 4);
  TShaLane hash(ring);
  auto feed = [&](std::size_t from, std::size_t to) {
    for (std::size_t at = from; at < to; at += 4096) {
      const std::size_t length = std::min<std::size_t>(4096, to - at);
      const int index = ring.Acquire();
      std::memcpy(ring.Data(index), input.data() + at, length);
      hash.SubmitBlock(index, length);
    }
  };
  feed(0, half);
  const TSHA256Context atHalf = hash.Snapshot();
  hash.Reset();
  feed(half, input.size());
  EXPECT_EQ(Sha256Sum(dir / "second"), HexOf(hash.Digest()));
  TSHA256Context first = atHalf;
  TSHA256Digest digest{};
  Sha256Final(first, digest);
  EXPECT_EQ(Sha256Sum(dir / "first"), HexOf(digest));
}

// A block that a lane holds in a run not yet handed to it comes back when the ring needs it,
// although that lane is given nothing more (a hang here is the failure).
TEST(BlockPipe, ABlockInARunNotYetHandedOverComesBack) {
  TBlockRing ring(4096, 8);
  TShaLane idle(ring);
  TShaLane busy(ring);
  const std::vector<uint8_t> input = RandomBytes(4096 * 40, 4);
  for (std::size_t at = 0; at < input.size(); at += 4096) {
    const int index = ring.Acquire();
    std::memcpy(ring.Data(index), input.data() + at, 4096);
    if (at == 0) idle.SubmitBlock(index, 4096);
    busy.SubmitBlock(index, 4096);
  }
  EXPECT_EQ(HexOf(Sha256OfBuffer(input.data(), 4096)), HexOf(idle.Digest()));
  EXPECT_EQ(HexOf(Sha256OfBuffer(input.data(), input.size())), HexOf(busy.Digest()));
}

// A write that fails is raised on the producer's thread, the writes after it are not made, and
// the blocks still come back, so the producer never waits for ever.
TEST(BlockPipe, AFailedWriteIsRaisedAndTheRingKeepsTurning) {
  TBlockRing ring(1024, 4);
  TShaLane hash(ring);
  TWriteLane writer(ring);
  int writes = 0;  // lane thread; read after Drain
  writer.SetTarget(
      [&writes](const void*, std::size_t) {
        if (++writes == 3) throw std::system_error(ENOSPC, std::generic_category(), "full");
      },
      -1, 0);
  const std::vector<uint8_t> input = RandomBytes(100 * 1024, 3);
  for (std::size_t at = 0; at < input.size(); at += 1024) {
    const int index = ring.Acquire();
    std::memcpy(ring.Data(index), input.data() + at, 1024);
    hash.SubmitBlock(index, 1024);
    writer.SubmitBlock(index, 1024);
  }
  try {
    writer.Drain();
    ADD_FAILURE() << "the write error was not raised";
  } catch (const std::system_error& e) {
    EXPECT_EQ(ENOSPC, e.code().value());
  }
  EXPECT_TRUE(writer.Failed());
  EXPECT_EQ(3, writes);
  EXPECT_EQ(HexOf(Sha256OfBuffer(input.data(), input.size())), HexOf(hash.Digest()));
  EXPECT_THROW(writer.SetTarget([](const void*, std::size_t) {}, -1, 0), std::system_error);
}

}  // namespace
}  // namespace kelvra
