/*
 * Runs the same bytes through the CRC-32 update routines and compares the results with fixed
 * answers, python3's zlib or another routine. An update routine takes and returns the raw
 * register, so a caller seeds it with 0xFFFFFFFF and inverts what comes back, while Crc32OfBuffer
 * and Crc32OfStream give the finished value. Two tables pair routines with an availability check
 * that the loops ask before using an entry. The routine behind Crc32Update is state shared by the
 * tests, so a test that switches it has to switch it back. Stream tests read from an in-memory
 * stream that records how far it was read.
 */
#include "KelvraCrc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraCrc32Fold.h"
#include "KelvraFileAPI.h"
#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RandomBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// Every update routine the module has, so that each known answer is checked against all of them.
struct TRoutine {
  const char* name;
  // Arguments are data, length and the running register; the result is the new register, not yet
  // inverted.
  uint32_t (*update)(const void*, std::size_t, uint32_t);
  // Loops skip the entry when this returns false, which lets the table list kernels that the
  // current processor cannot run.
  bool (*available)();
};

// Gives routines without a hardware requirement the same kind of check as the others, so the loops
// need no special case.
bool Always() { return true; }

// A row added here is picked up by the known-answer, zlib and random-split tests. The test over
// lengths and alignments names its routines itself and has to be extended by hand.
const TRoutine kRoutines[] = {
    {"Crc32Update", &Crc32Update, &Always},
    {"Crc32UpdateBytes", &Crc32UpdateBytes, &Always},
    {"Crc32UpdateSlicing8", &Crc32UpdateSlicing8, &Always},
    {"Crc32UpdateClmul", &Crc32UpdateClmul, &Crc32HardwareAvailable},
    {"Crc32UpdateClmul128", &Crc32UpdateClmul128, &Crc32Clmul128Available},
    {"Crc32UpdateClmul256", &Crc32UpdateClmul256, &Crc32Clmul256Available},
    {"Crc32UpdateClmul512", &Crc32UpdateClmul512, &Crc32Clmul512Available},
};

// Turns a raw update into a finished CRC: all ones in, inverted out. With n = 0 the register stays
// 0xFFFFFFFF and the inversion gives 0, the answer expected for the empty text.
uint32_t CrcWith(const TRoutine& r, const void* data, std::size_t n) {
  return ~r.update(data, n, 0xFFFFFFFFu);
}

// ---- Known answers -----------------------------------------------------------------------------

struct TKnownCrc {
  const char* text;
  uint32_t crc;
};

TEST(Crc32, PublishedCheckValuesForEveryRoutine) {
  const TKnownCrc cases[] = {
      {"", 0x00000000},
      {"123456789", 0xCBF43926},  // the standard check value
      {"a", 0xE8B7BE43},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
  };
  for (const TRoutine& r : kRoutines) {
    if (!r.available()) continue;
    for (const TKnownCrc& c : cases) {
      SCOPED_TRACE(testing::Message() << r.name << " \"" << c.text << "\"");
      // strlen leaves the terminating zero out of the hash, and the empty text becomes a valid
      // pointer with length 0.
      EXPECT_EQ(c.crc, CrcWith(r, c.text, std::strlen(c.text)));
    }
  }
  EXPECT_EQ(0xCBF43926u, Crc32OfBuffer("123456789", 9));
  // A null pointer is allowed when the length is 0 and hashes like the empty text.
  EXPECT_EQ(0u, Crc32OfBuffer(nullptr, 0));
}

// Leading zeros must stay, so 0xABCD becomes "0000ABCD". The zlib tests compare this text with
// Python's '%08X', so a change of width or letter case would break them too.
TEST(Crc32, HexIsEightUppercaseDigits) {
  EXPECT_EQ("CBF43926", Crc32ToHex(0xCBF43926));
  EXPECT_EQ("00000000", Crc32ToHex(0));
  EXPECT_EQ("0000ABCD", Crc32ToHex(0xABCD));
  EXPECT_EQ("FFFFFFFF", Crc32ToHex(0xFFFFFFFF));
}

// python3's zlib, run over files of sizes that straddle every threshold of the kernels.
TEST(Crc32, RandomBuffersMatchPythonZlib) {
  // The last size is 1048589 bytes, which leaves a 13-byte tail after the whole 16-byte blocks.
  const std::size_t sizes[] = {0,   1,   7,   8,    15,   16,   17,    63,    64,      65,
                               127, 255, 256, 257,  511,  512,  513,   1000,  4099,    65536,
                               (1u << 20) + 13};
  TScopedTempDir dir;
  // Prints one line per argument in argument order, so that line i of the output belongs to
  // buffers[i].
  std::string script = "import sys, zlib\nfor p in sys.argv[1:]:\n"
                       "    print('%08X' % zlib.crc32(open(p, 'rb').read()))\n";
  WriteFile(dir / "crc.py", script);
  std::string command = "python3 " + ShellQuote(dir / "crc.py");
  std::vector<std::vector<uint8_t>> buffers;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    // The buffers stay in memory because the comparison happens after a single Python run over all
    // the files. The seed changes with i, from 1000 to 1020.
    buffers.push_back(RandomBytes(sizes[i], static_cast<uint32_t>(1000 + i)));
    const std::string path = dir / ("data" + std::to_string(i));
    WriteFile(path, buffers.back());
    command += " " + ShellQuote(path);
  }
  const test::TCommandResult py = RunCommand(command);
  // Without a clean exit the output cannot serve as a reference, so the test ends here.
  ASSERT_EQ(0, py.exitCode);
  std::istringstream lines(py.output);
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string expected;
    // ASSERT, since once one line is missing the later ones are missing as well.
    ASSERT_TRUE(std::getline(lines, expected)) << "python gave too few answers";
    // First the route ordinary callers take, then each routine called directly, against the same
    // Python line.
    EXPECT_EQ(expected, Crc32ToHex(Crc32OfBuffer(buffers[i].data(), buffers[i].size())))
        << sizes[i] << " bytes";
    for (const TRoutine& r : kRoutines) {
      if (!r.available()) continue;
      EXPECT_EQ(expected, Crc32ToHex(CrcWith(r, buffers[i].data(), buffers[i].size())))
          << r.name << ", " << sizes[i] << " bytes";
    }
  }
}

// Crc32Update forced onto each routine in turn, over random lengths from random (unaligned)
// addresses of one buffer, against python3's zlib over the same slices.
struct TForcedRoutine {
  const char* name;
  // Selector handed to Crc32ForceRoutine. There is no function pointer here because the point is
  // to reach the kernel through Crc32Update's own dispatch.
  TCrc32Routine routine;
  bool (*available)();
};

// The portable entry is available everywhere, so the test compares something even on a processor
// without carry-less multiply.
const TForcedRoutine kForcedRoutines[] = {
    {"slicing-by-8", TCrc32Routine::Slicing8, &Always},
    {"128-bit", TCrc32Routine::Clmul128, &Crc32Clmul128Available},
    {"256-bit", TCrc32Routine::Clmul256, &Crc32Clmul256Available},
    {"512-bit", TCrc32Routine::Clmul512, &Crc32Clmul512Available},
};

// Puts Crc32Update back on the best routine however the test ends.
struct TBestRoutineAtExit {
  ~TBestRoutineAtExit() { Crc32ForcePortable(false); }
};

TEST(Crc32, EveryForcedRoutineMatchesPythonZlibAtRandomLengthsAndAlignments) {
  constexpr std::size_t kMaxLength = 300000;
  // The 64 spare bytes let a slice of the full length start at any offset up to 63: 63 + 300000 =
  // 300063, within the 300064 bytes.
  const std::vector<uint8_t> data = RandomBytes(kMaxLength + 64, 31);
  struct TSlice {
    std::size_t offset, length;
  };
  std::vector<TSlice> slices;
  // mt19937 with a fixed seed gives the same sequence on each run, so a failing slice can be
  // reproduced.
  std::mt19937 gen(17);
  for (int i = 0; i < 90; ++i) {
    // Short, medium and long lengths in turn, so that every kernel's every stage is reached.
    const std::size_t cap = i % 3 == 0 ? 600 : i % 3 == 1 ? 9000 : kMaxLength;
    // The + 1 makes the cap itself reachable, and 0 is a possible length too. Braced initialisers
    // are evaluated left to right, so the offset takes the earlier draw and the length the later
    // one.
    slices.push_back({gen() % 64, gen() % (cap + 1)});
  }
  slices.push_back({0, kMaxLength});
  // The longest slice from the most shifted start; it ends one byte before the end of the buffer.
  slices.push_back({63, kMaxLength});

  TScopedTempDir dir;
  WriteFile(dir / "data", data);
  std::string list;
  // One "offset length" line per slice, in the order in which the answers are read back.
  for (const TSlice& s : slices) {
    list += std::to_string(s.offset) + " " + std::to_string(s.length) + "\n";
  }
  WriteFile(dir / "slices", list);
  WriteFile(dir / "crc.py",
            "import sys, zlib\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "for line in open(sys.argv[2]):\n"
            "    o, n = map(int, line.split())\n"
            "    print('%08X' % zlib.crc32(data[o:o + n]))\n");
  const test::TCommandResult py = RunCommand("python3 " + ShellQuote(dir / "crc.py") + " " +
                                             ShellQuote(dir / "data") + " " +
                                             ShellQuote(dir / "slices"));
  ASSERT_EQ(0, py.exitCode);
  std::vector<std::string> expected;
  std::istringstream lines(py.output);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  // 90 random slices and the two fixed ones must give 92 answers; the loop below indexes both
  // lists with the same i.
  ASSERT_EQ(slices.size(), expected.size());

  // ASSERT_EQ leaves the test body at the first failure, so the switch back has to sit in a
  // destructor. Without it, later tests would run on whichever routine was forced last.
  TBestRoutineAtExit restore;
  for (const TForcedRoutine& r : kForcedRoutines) {
    // The switch refuses exactly the routines this processor cannot run.
    ASSERT_EQ(r.available(), Crc32ForceRoutine(r.routine)) << r.name;
    if (!r.available()) continue;
    for (std::size_t i = 0; i < slices.size(); ++i) {
      // Crc32OfBuffer is used because it goes through the forced dispatch; calling a kernel
      // directly would bypass the switch under test.
      ASSERT_EQ(expected[i],
                Crc32ToHex(Crc32OfBuffer(data.data() + slices[i].offset, slices[i].length)))
          << r.name << ", offset " << slices[i].offset << ", " << slices[i].length << " bytes";
    }
  }
}

// ---- The folding constants ---------------------------------------------------------------------

// Values published with the carry-less-multiply method for the reflected polynomial 0xEDB88320
// (k1..k5, Barrett's mu and P'), against the module's compile-time generator.
TEST(Crc32Fold, GeneratedConstantsMatchPublishedOnes) {
  // The argument is a distance in bits. k1 and k2 use 544 and 480, four 128-bit lanes plus and
  // minus 32; k3 and k4 use 160 and 96, the same around one lane.
  EXPECT_EQ(0x154442bd4u, Crc32FoldConstant(4 * 128 + 32));  // k1
  EXPECT_EQ(0x1c6e41596u, Crc32FoldConstant(4 * 128 - 32));  // k2
  EXPECT_EQ(0x1751997d0u, Crc32FoldConstant(128 + 32));      // k3
  EXPECT_EQ(0x0ccaa009eu, Crc32FoldConstant(128 - 32));      // k4
  EXPECT_EQ(0x163cd6124u, Crc32FoldConstant(64));            // k5
  EXPECT_EQ(0x1f7011641u, Crc32BarrettMu());
  // The 33-bit form is the reflected polynomial shifted left by one with the lowest bit set:
  // 0xEDB88320 becomes 0x1db710640, then 0x1db710641.
  EXPECT_EQ(0x1db710641u, Crc32PolyReflected33());
}

// ---- Hardware against portable, every length and alignment ------------------------------------

TEST(Crc32, HardwareEqualsSlicingAndBytesForEveryLengthAndAlignment) {
  if (!Crc32HardwareAvailable()) GTEST_SKIP() << "no carry-less multiply on this processor";
  // The largest offset plus the largest length is 63 + 4096 = 4159, inside the 4160 bytes.
  const std::vector<uint8_t> data = RandomBytes(4096 + 64, 7);
  std::vector<std::size_t> lengths;
  // Each length up to 1100, then a few picked around larger powers of two: 1108 lengths at each of
  // 64 offsets.
  for (std::size_t n = 0; n <= 1100; ++n) lengths.push_back(n);
  for (std::size_t n : {2047u, 2048u, 2049u, 3071u, 4000u, 4095u, 4096u}) lengths.push_back(n);
  for (std::size_t offset = 0; offset < 64; ++offset) {
    for (std::size_t n : lengths) {
      const uint8_t* p = data.data() + offset;
      // Varies the incoming register with the length, so that a kernel which folds in the seed
      // wrongly cannot pass by working for all ones alone. Length 0 gives 0xFFFFFFFF, length 1
      // gives 0x61C8864E.
      const uint32_t seed = 0xFFFFFFFFu ^ static_cast<uint32_t>(n * 2654435761u);
      // Slicing-by-8 is the reference. Raw registers are compared, as no side inverts.
      const uint32_t expected = Crc32UpdateSlicing8(p, n, seed);
      ASSERT_EQ(expected, Crc32UpdateBytes(p, n, seed)) << "bytes, offset " << offset << ", " << n;
      ASSERT_EQ(expected, Crc32UpdateClmul128(p, n, seed)) << "128, offset " << offset << ", " << n;
      if (Crc32Clmul256Available()) {
        ASSERT_EQ(expected, Crc32UpdateClmul256(p, n, seed))
            << "256, offset " << offset << ", " << n;
      }
      if (Crc32Clmul512Available()) {
        ASSERT_EQ(expected, Crc32UpdateClmul512(p, n, seed))
            << "512, offset " << offset << ", " << n;
      }
    }
  }
}

// Cutting the data anywhere and carrying the register across the cut changes nothing.
TEST(Crc32, RandomSplitsGiveTheSameRegisterForEveryRoutine) {
  const std::vector<uint8_t> data = RandomBytes(300000, 11);
  // Kept as a raw register because that is what passes from piece to piece below.
  const uint32_t whole = Crc32UpdateSlicing8(data.data(), data.size(), 0xFFFFFFFFu);
  // One generator serves all routines, so each gets different cuts, and skipping an unavailable
  // routine changes the cuts of those after it.
  std::mt19937 gen(5);
  for (const TRoutine& r : kRoutines) {
    if (!r.available()) continue;
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(testing::Message() << r.name << ", round " << round);
      // Small pieces at first, then pieces around the kernels' block sizes, then big ones.
      const std::size_t maxPiece = round < 5 ? 40 : round < 15 ? 3000 : 70000;
      uint32_t crc = 0xFFFFFFFFu;
      std::size_t at = 0;
      while (at < data.size()) {
        // A piece may be empty, which must hand the register back unchanged; later draws move the
        // loop on. The min stops the last piece at the end of the data.
        const std::size_t n = std::min(data.size() - at, std::size_t{gen() % (maxPiece + 1)});
        crc = r.update(data.data() + at, n, crc);
        at += n;
      }
      EXPECT_EQ(whole, crc);
    }
  }
  // The register-first form is the same update.
  const uint32_t half = Crc32Continue(0xFFFFFFFFu, data.data(), 1234);
  // Starts from the register left by the first 1234 bytes and hashes the other 298766.
  EXPECT_EQ(whole, Crc32Continue(half, data.data() + 1234, data.size() - 1234));
}

// Compares the start-up choice, the portable routine and the restored choice on one buffer. The
// checks are EXPECTs, so a mismatch still reaches the call that switches back.
TEST(Crc32, ForcePortableKeepsResultsAndCanBeUndone) {
  const std::vector<uint8_t> data = RandomBytes(100000, 3);
  const uint32_t best = Crc32OfBuffer(data.data(), data.size());
  Crc32ForcePortable(true);
  EXPECT_EQ(best, Crc32OfBuffer(data.data(), data.size()));
  Crc32ForcePortable(false);
  Crc32Init();  // harmless to repeat
  EXPECT_EQ(best, Crc32OfBuffer(data.data(), data.size()));
}

// The processor's own report (the kernel's, not ours) says which routine must have been chosen
// before main: a broken CPUID test or a failed known answer would leave the slow path in place.
TEST(Crc32, StartUpChoiceFollowsTheProcessorFlags) {
  std::ifstream in("/proc/cpuinfo");
  std::string line, flags;
  while (std::getline(in, line)) {
    // rfind with position 0 tests for a prefix. The first matching line is enough, and the loop
    // stops there.
    if (line.rfind("flags", 0) == 0) {
      // The added space lets the last flag be found by a search that wants a space on both sides.
      flags = line + " ";
      break;
    }
  }
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  // Matches whole words. Without the spaces, "pclmulqdq" would also be found inside "vpclmulqdq".
  auto has = [&](const char* f) {
    return flags.find(std::string(" ") + f + " ") != std::string::npos;
  };
  EXPECT_EQ(has("pclmulqdq") && has("ssse3") && has("sse4_1"), Crc32HardwareAvailable());
  if (Crc32HardwareAvailable()) {
    EXPECT_EQ(has("vpclmulqdq") && has("avx2"), Crc32Clmul256Available());
    EXPECT_EQ(has("vpclmulqdq") && has("avx2") && has("avx512f"), Crc32Clmul512Available());
  }
}

// ---- Streams -----------------------------------------------------------------------------------

// A stream over memory that remembers how far it was read and hands out at most maxRead bytes
// per call (real files may return less than asked).
class TMemoryStream : public TStream {
 public:
  explicit TMemoryStream(std::vector<uint8_t> bytes, std::size_t maxReadBytes = SIZE_MAX)
      : data(std::move(bytes)), maxRead(maxReadBytes) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    // The inner min turns a position past the end into "nothing left": size 100 and pos 200 give
    // 100 - 100 = 0. A plain subtraction would wrap to a huge unsigned number.
    const std::size_t n = std::min({count, maxRead, data.size() - std::min(pos, data.size())});
    // Skipping the copy for 0 bytes avoids forming a pointer past the data and passing memcpy the
    // possibly null pointer of an empty vector.
    if (n > 0) std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    highWater = std::max(highWater, pos);
    return n;
  }
  void Write(const void*, std::size_t) override { ADD_FAILURE() << "write on a read stream"; }
  // Positions past the end are accepted, which one of the stream cases relies on; Read then
  // returns 0.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::Begin     ? 0
                         : origin == TSeekOrigin::Current ? static_cast<int64_t>(pos)
                                                          : static_cast<int64_t>(data.size());
    pos = static_cast<std::size_t>(base + offset);
    return static_cast<int64_t>(pos);
  }
  int64_t Size() override { return static_cast<int64_t>(data.size()); }
  void SetSize(int64_t) override { ADD_FAILURE() << "resize of a read stream"; }

  std::vector<uint8_t> data;
  std::size_t maxRead;
  std::size_t pos = 0;
  std::size_t highWater = 0;  // furthest byte ever read
};

struct TStreamCase {
  const char* label;
  // start may lie beyond size.
  std::size_t size, start;
  int64_t count;  // negative: to the end
  std::size_t blockSize, maxRead;
};

TEST(Crc32Stream, CountedRangeIsHashedAndNeverOverRead) {
  // The sizes are set against 4096-byte blocks: 8193 is two blocks and one byte, and a limit of
  // 1000 bytes per read forces several reads for one block.
  const TStreamCase cases[] = {
      {"whole, blocks divide", 16384, 0, 16384, 4096, SIZE_MAX},
      {"range ends inside a block", 20000, 0, 10000, 4096, SIZE_MAX},
      {"range shorter than a block", 20000, 100, 17, 4096, SIZE_MAX},
      {"mid-way start, odd range", 20000, 3333, 12345, 4096, SIZE_MAX},
      {"one byte past whole blocks", 20000, 0, 8193, 4096, SIZE_MAX},
      {"negative count: to the end", 20000, 777, -1, 4096, SIZE_MAX},
      {"short reads", 20000, 5, 15000, 4096, 1000},
      {"short reads, one-byte blocks", 3000, 10, 2000, 1, SIZE_MAX},
      {"empty range", 20000, 50, 0, 4096, SIZE_MAX},
      {"empty stream", 0, 0, -1, 4096, SIZE_MAX},
      {"positioned past the end", 100, 200, -1, 4096, SIZE_MAX},
  };
  for (const TStreamCase& c : cases) {
    SCOPED_TRACE(c.label);
    TMemoryStream stream(RandomBytes(c.size, 21), c.maxRead);
    stream.Seek(static_cast<int64_t>(c.start), TSeekOrigin::Begin);
    // Clamped so that the reference pointer below stays inside the data, or at its end, when the
    // start lies past it. For size 100 and start 200, first is 100 and n is 0.
    const std::size_t first = std::min(c.start, c.size);
    const std::size_t n = c.count < 0 ? c.size - first : static_cast<std::size_t>(c.count);
    const uint32_t expected = ~Crc32UpdateSlicing8(stream.data.data() + first, n, 0xFFFFFFFFu);
    EXPECT_EQ(expected, ~Crc32StreamUpdate(stream, 0xFFFFFFFFu, c.count, c.blockSize));
    // The bytes behind the range were never touched and the stream stands right after it.
    EXPECT_LE(stream.highWater, first + n);
    // A start past the end must leave the position alone, so 200 stays 200.
    EXPECT_EQ(c.start > c.size ? c.start : c.start + n, stream.pos);
  }
}

// Asks for 9000 bytes where 5000 exist. The early end is no error: the register covers the 5000
// bytes that were read.
TEST(Crc32Stream, StreamEndingEarlyGivesTheCrcOfWhatWasThere) {
  TMemoryStream stream(RandomBytes(5000, 22));
  const uint32_t expected = Crc32OfBuffer(stream.data.data(), 5000);
  EXPECT_EQ(expected, ~Crc32StreamUpdate(stream, 0xFFFFFFFFu, 9000, 4096));
}

TEST(Crc32Stream, OfStreamHashesTheRestFromItsPosition) {
  TMemoryStream stream(RandomBytes(100000, 23));
  stream.Seek(40000, TSeekOrigin::Begin);
  EXPECT_EQ(Crc32OfBuffer(stream.data.data() + 40000, 60000), Crc32OfStream(stream));
  // The position moves to the end, so a caller who needs the data again has to seek back.
  EXPECT_EQ(100000u, stream.pos);

  TMemoryStream empty({});
  EXPECT_EQ(0u, Crc32OfStream(empty));
}

}  // namespace
}  // namespace kelvra
