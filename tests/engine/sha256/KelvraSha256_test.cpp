/*
 * Checks SHA-256 hashing against published digests, python3's hashlib, the sha256sum tool and, for
 * the block routines, the portable one. Messages enter whole through HexOf or in pieces through
 * Sha256Init, Sha256Update and Sha256Final, in that order. The block routine in use is state
 * shared by the whole process: the fixture forces one at a time around a test body, and whoever
 * forces one has to put the start-up choice back, or later tests would run on the wrong routine.
 * Expected digests from outside tools are gathered before the routines are switched, since they
 * don't depend on the choice.
 */
#include "KelvraSha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KelvraTestSupport.h"

namespace kelvra {
namespace {

using test::RandomBytes;
using test::RunCommand;
using test::ShellQuote;
using test::TScopedTempDir;
using test::WriteFile;

// Hashes in one call with whichever block routine is active at that moment, so inside
// ForEachRoutine the same expression tests a different routine on each pass.
std::string HexOf(const void* data, std::size_t n) {
  return Sha256DigestToHex(Sha256OfBuffer(data, n));
}

std::string HexOf(const std::vector<uint8_t>& data) { return HexOf(data.data(), data.size()); }

// Runs a body once with each block routine this processor runs, restoring the start-up choice
// afterwards.
class Sha256EveryRoutine : public testing::Test {
 protected:
  // A failed ASSERT in this function returns from it at once and skips the remaining routines. A
  // failed ASSERT inside body leaves only the body, so the loop goes on to the next routine.
  template <typename TBody>
  void ForEachRoutine(TBody body) {
    for (const TSha256Routine routine : kSha256Routines) {
      if (!Sha256RoutineAvailable(routine)) continue;
      SCOPED_TRACE(Sha256RoutineName(routine));
      ASSERT_TRUE(Sha256ForceRoutine(routine));
      // Confirms that the switch took effect. Without it a body could pass while still running the
      // routine of the previous pass.
      ASSERT_EQ(routine, Sha256ActiveRoutine());
      body();
    }
    Sha256UseStartUpRoutine();
  }
  // Needed besides the restore in ForEachRoutine, because a failed ASSERT there returns before
  // reaching it and would leave a forced routine behind for the tests that follow.
  void TearDown() override { Sha256UseStartUpRoutine(); }
};

// ---- Published vectors -------------------------------------------------------------------------

struct TVector {
  const char* label;
  // Holds its own length, which lets the million-byte message be built in place and the empty one
  // be passed with size 0.
  std::string message;
  const char* digest;
};

TEST_F(Sha256EveryRoutine, Fips180Vectors) {
  const TVector vectors[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  ForEachRoutine([&] {
    for (const TVector& v : vectors) {
      SCOPED_TRACE(v.label);
      EXPECT_EQ(v.digest, HexOf(v.message.data(), v.message.size()));
      // Fed a byte at a time, every byte passes through the partial-block buffer.
      TSHA256Context ctx;
      Sha256Init(ctx);
      // The empty message makes no call here, so its digest comes from Init followed directly by
      // Final.
      for (const char c : v.message) Sha256Update(ctx, &c, 1);
      TSHA256Digest digest;
      Sha256Final(ctx, digest);
      EXPECT_EQ(v.digest, Sha256DigestToHex(digest));
    }
  });
}

TEST(Sha256, DigestToHexIsSixtyFourLowerCaseDigits) {
  TSHA256Digest digest;
  // The cast keeps the low eight bits: index 0 gives 0x0A, index 14 gives 0xF8, and index 15 gives
  // 0x109, stored as 0x09. The bytes 0x0A and 0x09 show that a leading zero digit is kept, and the
  // letters show the case.
  for (std::size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
  const std::string hex = Sha256DigestToHex(digest);
  EXPECT_EQ("0a1b2c3d4e5f708192a3b4c5d6e7f8091a2b3c4d5e6f8091a2b3c4d5e6f70819", hex);
  EXPECT_EQ(64u, hex.size());
}

// ---- Outside oracles ---------------------------------------------------------------------------

// Every length from 0 to 200 covers each padding case (55, 56, 63, 64, 65 and the rest) against
// python3's hashlib, for every routine.
TEST_F(Sha256EveryRoutine, EveryLengthUpTo200MatchesPythonHashlib) {
  const std::vector<uint8_t> data = RandomBytes(200, 31);
  TScopedTempDir dir;
  WriteFile(dir / "data", data);
  WriteFile(dir / "sha.py",
            "import sys, hashlib\nd = open(sys.argv[1], 'rb').read()\n"
            "for n in range(len(d) + 1):\n    print(hashlib.sha256(d[:n]).hexdigest())\n");
  // One python3 process prints the digests of all prefixes, from the empty one to the full 200
  // bytes, so line n of its output belongs to length n.
  const test::TCommandResult py =
      RunCommand("python3 " + ShellQuote(dir / "sha.py") + " " + ShellQuote(dir / "data"));
  ASSERT_EQ(0, py.exitCode);
  std::vector<std::string> expected;
  std::istringstream lines(py.output);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  // 200 bytes have 201 prefixes. The check has to stop the test, since the loop below indexes
  // expected by length.
  ASSERT_EQ(data.size() + 1, expected.size());
  ForEachRoutine([&] {
    for (std::size_t n = 0; n <= data.size(); ++n) {
      EXPECT_EQ(expected[n], HexOf(data.data(), n)) << n << " bytes";
    }
  });
}

TEST_F(Sha256EveryRoutine, RandomFilesMatchSha256sum) {
  // 4095 is 63 blocks and 63 bytes, 65536 is exactly 1024 blocks so the padding needs a block of
  // its own, and the last size is 49152 blocks and 17 bytes.
  const std::size_t sizes[] = {1, 4095, 65536, (3u << 20) + 17};
  TScopedTempDir dir;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    const std::vector<uint8_t> data = RandomBytes(sizes[i], static_cast<uint32_t>(40 + i));
    const std::string path = dir / ("data" + std::to_string(i));
    WriteFile(path, data);
    const test::TCommandResult tool = RunCommand("sha256sum " + ShellQuote(path));
    ASSERT_EQ(0, tool.exitCode);
    // The tool prints the file name after the digest, so only the first 64 characters are
    // compared.
    ForEachRoutine([&] { EXPECT_EQ(tool.output.substr(0, 64), HexOf(data)) << sizes[i]; });
  }
}

// Slices at every alignment and of random lengths (short ones around the block boundaries, long
// ones through many block groups), each fed in cuts of random, mostly odd, sizes from an address
// with the slice's alignment, against python3's hashlib.
TEST_F(Sha256EveryRoutine, RandomSlicesInRandomCutsMatchPythonHashlib) {
  const std::vector<uint8_t> data = RandomBytes(300000, 33);
  struct TSlice {
    std::size_t offset, length;
  };
  std::vector<TSlice> slices;
  std::mt19937 gen(34);
  for (std::size_t offset = 0; offset < 64; ++offset) {
    // Even offsets get lengths below 1200 and odd ones lengths below 299936. Subtracting 64 keeps
    // each slice inside the data: the furthest possible end is 63 + 299935 = 299998, below 300000.
    const std::size_t length = (offset % 2 == 0) ? gen() % 1200 : gen() % (data.size() - 64);
    slices.push_back({offset, length});
  }
  // Lengths on and beside one, two and three blocks, which the random draw above might miss.
  for (const std::size_t length : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 191u, 192u, 193u}) {
    slices.push_back({static_cast<std::size_t>(gen() % 64), length});
  }
  TScopedTempDir dir;
  WriteFile(dir / "data", data);
  std::string list;
  for (const TSlice& slice : slices) {
    // One "offset length" pair per line, in the order of slices, so that the digest on line i of
    // python3's output belongs to slices[i].
    list += std::to_string(slice.offset) + " " + std::to_string(slice.length) + "\n";
  }
  WriteFile(dir / "slices", list);
  WriteFile(dir / "sha.py",
            "import sys, hashlib\nd = open(sys.argv[1], 'rb').read()\n"
            "for line in open(sys.argv[2]):\n    o, n = map(int, line.split())\n"
            "    print(hashlib.sha256(d[o:o + n]).hexdigest())\n");
  const test::TCommandResult py = RunCommand("python3 " + ShellQuote(dir / "sha.py") + " " +
                                             ShellQuote(dir / "data") + " " +
                                             ShellQuote(dir / "slices"));
  ASSERT_EQ(0, py.exitCode);
  std::vector<std::string> expected;
  std::istringstream lines(py.output);
  for (std::string line; std::getline(lines, line);) expected.push_back(line);
  ASSERT_EQ(slices.size(), expected.size());

  ForEachRoutine([&] {
    // Seeded inside the body so that each routine gets the same cuts, and a failure in just one of
    // them points at the routine and not at the cuts.
    std::mt19937 cuts(35);
    for (std::size_t i = 0; i < slices.size(); ++i) {
      const TSlice& slice = slices[i];
      TSHA256Context ctx;
      Sha256Init(ctx);
      for (std::size_t at = 0; at < slice.length;) {
        // Mostly odd cuts of up to 2000 bytes, so that whole block groups, single blocks and
        // partial blocks all meet at odd boundaries.
        const std::size_t want = (cuts() % 3 == 0) ? cuts() % 130 : 2 * (cuts() % 1000) + 1;
        const std::size_t n = std::min(slice.length - at, want);
        Sha256Update(ctx, data.data() + slice.offset + at, n);
        at += n;
      }
      TSHA256Digest digest;
      Sha256Final(ctx, digest);
      EXPECT_EQ(expected[i], Sha256DigestToHex(digest))
          << slice.length << " bytes at offset " << slice.offset;
    }
  });
}

// ---- Streaming -------------------------------------------------------------------------------

struct TChunking {
  const char* label;
  // At least one size has to be above zero, or the feeding loop would never reach the end of the
  // data.
  std::vector<std::size_t> pattern;  // chunk sizes, repeated until the data runs out
};

TEST_F(Sha256EveryRoutine, ChunkedFeedingEqualsOneCall) {
  const std::vector<uint8_t> data = RandomBytes(200000, 51);
  const std::string whole = HexOf(data);
  const TChunking chunkings[] = {
      {"1", {1}},
      {"63", {63}},
      {"64", {64}},
      {"65", {65}},
      {"thousands", {4096, 10000, 1500}},
      {"mixed", {1, 63, 64, 65, 4096, 0, 127, 3, 129, 70000}},
      {"zero-length calls between", {0, 0, 17, 0, 64}},
  };
  // Lives outside the body, so the random cuts further down continue one sequence and differ from
  // routine to routine.
  std::mt19937 gen(9);
  ForEachRoutine([&] {
    for (const TChunking& c : chunkings) {
      SCOPED_TRACE(c.label);
      TSHA256Context ctx;
      Sha256Init(ctx);
      std::size_t at = 0;
      for (std::size_t i = 0; at < data.size(); ++i) {
        // The last chunk is cut to what remains. With 4096, 10000, 1500, twelve rounds and one
        // more 4096 reach byte 191248, so the next chunk is 8752 bytes instead of 10000.
        const std::size_t n = std::min(data.size() - at, c.pattern[i % c.pattern.size()]);
        Sha256Update(ctx, data.data() + at, n);
        at += n;
      }
      // Has to be read before Sha256Final, which zeroes the context.
      EXPECT_EQ(data.size(), ctx.totalBytes);
      TSHA256Digest digest;
      Sha256Final(ctx, digest);
      EXPECT_EQ(whole, Sha256DigestToHex(digest));
    }
    // And random cuts.
    for (int round = 0; round < 10; ++round) {
      TSHA256Context ctx;
      Sha256Init(ctx);
      for (std::size_t at = 0; at < data.size();) {
        // The type is spelled out because the generator's result type need not be std::size_t, and
        // std::min can't deduce one type from two.
        const std::size_t n = std::min<std::size_t>(data.size() - at, gen() % 300);
        Sha256Update(ctx, data.data() + at, n);
        at += n;
      }
      TSHA256Digest digest;
      Sha256Final(ctx, digest);
      EXPECT_EQ(whole, Sha256DigestToHex(digest)) << "round " << round;
    }
  });
}

// The split engine copies a context mid-stream to finish a piece's hash two ways.
TEST_F(Sha256EveryRoutine, CopiedContextContinuesIndependently) {
  const std::vector<uint8_t> head = RandomBytes(1000, 61);  // leaves 40 bytes buffered
  // With the 40 buffered bytes this tail completes five blocks and leaves 20 bytes, while tailB
  // completes one block and leaves 53, so the two contexts part in both state and buffer.
  const std::vector<uint8_t> tailA = RandomBytes(300, 62);
  const std::vector<uint8_t> tailB = RandomBytes(77, 63);
  auto joined = [&](const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return HexOf(all);
  };
  ForEachRoutine([&] {
    TSHA256Context a;
    Sha256Init(a);
    Sha256Update(a, head.data(), head.size());
    // Both contexts are updated after the copy and before either is finished, so anything they
    // still shared would spoil at least one digest.
    TSHA256Context b = a;
    Sha256Update(a, tailA.data(), tailA.size());
    Sha256Update(b, tailB.data(), tailB.size());
    TSHA256Digest da, db;
    Sha256Final(a, da);
    Sha256Final(b, db);
    EXPECT_EQ(joined(tailA), Sha256DigestToHex(da));
    EXPECT_EQ(joined(tailB), Sha256DigestToHex(db));
  });
}

TEST(Sha256, FinalLeavesOnlyZerosInTheContext) {
  // 55 bytes is the longest tail whose padding fits in the same block and 56 the shortest that
  // needs a second one, so both ways through the padding have to end in a cleared context.
  for (const std::size_t n : {0u, 10u, 55u, 56u, 64u, 100u}) {
    const std::vector<uint8_t> data = RandomBytes(n, 71);
    TSHA256Context ctx;
    Sha256Init(ctx);
    Sha256Update(ctx, data.data(), data.size());
    TSHA256Digest digest;
    Sha256Final(ctx, digest);
    TSHA256Context zero;
    // Filled with memset because the memcmp below looks at the whole object, including any padding
    // between members that an initializer might leave unset.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(0, std::memcmp(&ctx, &zero, sizeof ctx)) << n << " bytes";
  }
}

TEST(Sha256, UpdateOfZeroBytesChangesNothing) {
  const std::vector<uint8_t> data = RandomBytes(128, 81);
  for (const std::size_t buffered : {0u, 1u, 36u, 63u}) {
    TSHA256Context ctx;
    Sha256Init(ctx);
    // One whole block goes first so that the state has already moved on from its initial value.
    // The largest case takes 127 of the 128 bytes.
    Sha256Update(ctx, data.data(), 64 + buffered);
    const TSHA256Context before = ctx;
    Sha256Update(ctx, data.data(), 0);
    // A null pointer is acceptable when the length is zero, as an empty vector may hand one over.
    Sha256Update(ctx, nullptr, 0);
    EXPECT_EQ(0, std::memcmp(&before, &ctx, sizeof ctx)) << buffered << " bytes buffered";
  }
}

// ---- The block routines ------------------------------------------------------------------------

struct TBlockRoutine {
  TSha256Routine routine;
  // Updates state in place over count consecutive 64-byte blocks, with no padding and no length
  // handling.
  void (*compress)(uint32_t state[8], const uint8_t* blocks, std::size_t count);
};

// The portable routine isn't listed because it is the reference the others are compared with.
constexpr TBlockRoutine kBlockRoutines[] = {
    {TSha256Routine::kShaExtensions, &Sha256CompressShaExt},
    {TSha256Routine::kAvx2, &Sha256CompressAvx2},
    {TSha256Routine::kSsse3, &Sha256CompressSsse3},
};

// Any state (not just the initial one), any number of blocks in one call (the AVX2 routine
// takes them two at a time, so odd and even counts differ), blocks at any alignment.
TEST(Sha256, EveryRoutineEqualsPortableOverManyBlocks) {
  // The three extra bytes leave room for 100 blocks starting at the largest offset, 3.
  const std::vector<uint8_t> bytes = RandomBytes(64 * 100 + 3, 91);
  std::mt19937 gen(92);
  for (const TBlockRoutine& r : kBlockRoutines) {
    if (!Sha256RoutineAvailable(r.routine)) {
      std::cout << "not on this processor: " << Sha256RoutineName(r.routine) << "\n";
      continue;
    }
    SCOPED_TRACE(Sha256RoutineName(r.routine));
    for (std::size_t count : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 17u, 100u}) {
      const std::size_t offset = gen() % 4;
      const uint8_t* blocks = bytes.data() + offset;
      uint32_t fast[8], portable[8];
      // Both states start from the same random words. With a count of 0 they have to stay equal,
      // so a routine may not touch the state when there are no blocks.
      for (int i = 0; i < 8; ++i) fast[i] = portable[i] = gen();
      r.compress(fast, blocks, count);
      // The portable routine takes one block per call, so each call carries the state on from the
      // block before.
      for (std::size_t i = 0; i < count; ++i) Sha256CompressPortable(portable, blocks + 64 * i);
      EXPECT_EQ(0, std::memcmp(fast, portable, sizeof fast))
          << count << " blocks at offset " << offset;
    }
  }
}

// The processor's flags as the kernel reports them decide what start-up must have found and
// chosen: the fastest routine the processor runs.
TEST(Sha256, StartUpChoiceFollowsTheProcessorFlags) {
  std::ifstream in("/proc/cpuinfo");
  std::string line, flags;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) == 0) {
      // The added space lets the last flag on the line match the search below, which wants a space
      // on both sides so that a longer flag name containing the wanted one doesn't count.
      flags = line + " ";
      break;
    }
  }
  if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
  auto has = [&](const char* f) {
    return flags.find(std::string(" ") + f + " ") != std::string::npos;
  };
  struct TExpectation {
    TSha256Routine routine;
    bool runs;
  };
  // Ordered from the most preferred to the least, since the loop expects the first entry that runs
  // to be the active routine. The portable entry always runs, so some routine is always checked.
  const TExpectation expectations[] = {
      {TSha256Routine::kShaExtensions, has("sha_ni") && has("ssse3") && has("sse4_1")},
      {TSha256Routine::kAvx2, has("avx2") && has("bmi1") && has("bmi2")},
      {TSha256Routine::kSsse3, has("ssse3")},
      {TSha256Routine::kPortable, true},
  };
  // Clears a routine an earlier test may have forced, so that the active routine read below is the
  // start-up choice.
  Sha256UseStartUpRoutine();
  bool chosen = false;
  for (const TExpectation& e : expectations) {
    SCOPED_TRACE(Sha256RoutineName(e.routine));
    EXPECT_EQ(e.runs, Sha256RoutineAvailable(e.routine));
    if (e.runs && !chosen) {
      EXPECT_EQ(e.routine, Sha256ActiveRoutine());
      chosen = true;
    }
  }
  EXPECT_EQ(has("sha_ni") && has("ssse3") && has("sse4_1"), Sha256ShaExtAvailable());
  // SHA extensions head the order of preference, so after start-up being available and being in
  // use have to agree.
  EXPECT_EQ(Sha256ShaExtAvailable(), Sha256UsesShaExtensions());
}

// The switch: each routine the processor runs can be forced and the start-up choice restored; the
// portable switch does the same for the portable routine.
TEST(Sha256, SwitchForcesEachRoutineAndRestoresTheStartUpChoice) {
  Sha256UseStartUpRoutine();
  const TSha256Routine startUp = Sha256ActiveRoutine();
  for (const TSha256Routine routine : kSha256Routines) {
    SCOPED_TRACE(Sha256RoutineName(routine));
    // Forcing a routine the processor lacks has to return false, not pretend to succeed.
    EXPECT_EQ(Sha256RoutineAvailable(routine), Sha256ForceRoutine(routine));
    if (Sha256RoutineAvailable(routine)) {
      EXPECT_EQ(routine, Sha256ActiveRoutine());
    }
    // Done after refused switches too, so each round begins from the start-up choice and shows
    // that a refusal doesn't spoil it.
    Sha256UseStartUpRoutine();
    EXPECT_EQ(startUp, Sha256ActiveRoutine());
  }
  Sha256ForcePortable(true);
  EXPECT_EQ(TSha256Routine::kPortable, Sha256ActiveRoutine());
  EXPECT_FALSE(Sha256UsesShaExtensions());
  Sha256ForcePortable(false);
  EXPECT_EQ(startUp, Sha256ActiveRoutine());
}

}  // namespace
}  // namespace kelvra
