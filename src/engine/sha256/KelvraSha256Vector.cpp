// SHA-256 compression with the message schedule computed in vector registers, for processors
// without the SHA instructions.
//
// The 64 rounds form one dependency chain that vectors cannot shorten, so they stay scalar. The
// message schedule (16 words extended to 64, each added to its round constant) depends only on the
// block and extends four words at a time in vector registers. It is computed one block group
// ahead, beside the rounds of the first block of the group before, into the other half of a small
// buffer: the vector units work while the integer units run the rounds, and a round reads its
// W[t] + K[t] with one load.
//
// One template gives both routines. SSSE3 uses 128-bit vectors and schedules one block at a time;
// AVX2 uses 256-bit vectors and schedules two blocks at once, one in each 128-bit half (its
// instructions work on the halves separately, as the schedule wants), and it also asks for BMI1
// and BMI2, whose three-operand rotate and and-not shorten the rounds. The template is written with
// the compiler's vector extensions instead of intrinsics, so it has no target of its own: it is
// inlined into the two entry points at the end, each with a target attribute, and the rest of the
// library stays built for the baseline processor.
#include <cstring>

#include "KelvraSha256.h"
#include "KelvraSha256Constants.h"

// The helpers below pass 256-bit vectors by value in code with no target of its own, which GCC
// warns would change the calling convention without AVX. They are internal and always inlined
// into the AVX2 entry point, so no call with that convention is ever made.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kelvra {

namespace {

using TWords4 [[gnu::vector_size(16)]] = uint32_t;
using TWords8 [[gnu::vector_size(32)]] = uint32_t;
using TBytes16 [[gnu::vector_size(16)]] = uint8_t;
using TBytes32 [[gnu::vector_size(32)]] = uint8_t;
using TPairs2 [[gnu::vector_size(16)]] = uint64_t;
using TPairs4 [[gnu::vector_size(32)]] = uint64_t;

// ---- Message schedule ------------------------------------------------------------------------
//
// Word lanes 4b .. 4b+3 of every vector belong to block b of the group. x[0..3] hold the 16 words
// W[t-16] .. W[t-1] before each step; a step extends them by W[t] .. W[t+3]:
//
//   W[i] = sigma1(W[i-2]) + W[i-7] + sigma0(W[i-15]) + W[i-16]
//
// W[t+2] and W[t+3] need sigma1 of W[t] and W[t+1], which the same step computes, so sigma1 runs
// twice: over W[t-2], W[t-1] for the low two lanes, then over the new W[t], W[t+1] for the high
// two, adding zeros to the lanes that take no part.

template <int kBlocks>
struct TScheduleTypes;

template <>
struct TScheduleTypes<1> {
  using TWords = TWords4;
  using TBytes = TBytes16;
  using TPairs = TPairs2;
};

template <>
struct TScheduleTypes<2> {
  using TWords = TWords8;
  using TBytes = TBytes32;
  using TPairs = TPairs4;
};

template <typename TWords>
[[gnu::always_inline]] inline TWords RotrLanes(TWords x, int n) {
  return (x >> n) | (x << (32 - n));
}

template <typename TWords>
[[gnu::always_inline]] inline TWords SmallSigma0(TWords x) {
  return RotrLanes(x, 7) ^ RotrLanes(x, 18) ^ (x >> 3);
}

template <int kBlocks>
class TMessageSchedule {
 public:
  using TWords = typename TScheduleTypes<kBlocks>::TWords;
  using TBytes = typename TScheduleTypes<kBlocks>::TBytes;
  static constexpr int kWordsPerStep = 4 * kBlocks;

  // Loads the first min(available, kBlocks) blocks at blocks; when fewer than kBlocks are
  // available the last one fills the remaining lanes too (its words are computed and not used).
  // Requires: available >= 1.
  [[gnu::always_inline]] void Load(const uint8_t* blocks, std::size_t available) {
    const uint8_t* second = available >= 2 ? blocks + 64 : blocks;
    for (int i = 0; i < 4; ++i) x[i] = BigEndianWords(blocks + 16 * i, second + 16 * i);
  }

  // Stores W[4s .. 4s+3] + K[4s .. 4s+3] of every block at out + kWordsPerStep * s and extends
  // the schedule by four words. Steps run in order, 0 to 15; the words the last four extend by
  // are never stored.
  [[gnu::always_inline]] void Step(int s, uint32_t* out) {
    const TWords k = RoundConstants(s);
    const TWords wk = x[0] + k;
    std::memcpy(out + kWordsPerStep * s, &wk, sizeof wk);

    TWords w = x[0] + SmallSigma0(WordsFrom1(x[0], x[1])) + WordsFrom1(x[2], x[3]);
    w += SigmaOfPair<true>(x[3]);
    w += SigmaOfPair<false>(w);
    x[0] = x[1];
    x[1] = x[2];
    x[2] = x[3];
    x[3] = w;
  }

 private:
  [[gnu::always_inline]] static TWords BigEndianWords(const uint8_t* first, const uint8_t* second) {
    if constexpr (kBlocks == 1) {
      TBytes bytes;
      std::memcpy(&bytes, first, sizeof bytes);
      bytes = __builtin_shufflevector(bytes, bytes, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14,
                                      13, 12);
      return __builtin_bit_cast(TWords, bytes);
    } else {
      TBytes16 low, high;
      std::memcpy(&low, first, sizeof low);
      std::memcpy(&high, second, sizeof high);
      TBytes bytes = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                             13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                                             26, 27, 28, 29, 30, 31);
      bytes = __builtin_shufflevector(bytes, bytes, 3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14,
                                      13, 12, 19, 18, 17, 16, 23, 22, 21, 20, 27, 26, 25, 24, 31,
                                      30, 29, 28);
      return __builtin_bit_cast(TWords, bytes);
    }
  }

  // K[4s .. 4s+3] in every block's lanes.
  [[gnu::always_inline]] static TWords RoundConstants(int s) {
    TWords4 k;
    std::memcpy(&k, kSha256RoundConstants + 4 * s, sizeof k);
    if constexpr (kBlocks == 1) {
      return k;
    } else {
      return __builtin_shufflevector(k, k, 0, 1, 2, 3, 0, 1, 2, 3);
    }
  }

  // Per block: words 1, 2, 3 of a, then word 0 of b (W[i-15] from W[i-16] and W[i-12], and
  // W[i-7] from W[i-8] and W[i-4]).
  [[gnu::always_inline]] static TWords WordsFrom1(TWords a, TWords b) {
    if constexpr (kBlocks == 1) {
      return __builtin_shufflevector(a, b, 1, 2, 3, 4);
    } else {
      return __builtin_shufflevector(a, b, 1, 2, 3, 8, 5, 6, 7, 12);
    }
  }

  // sigma1 of two words per block: words 2 and 3 of x into lanes 0 and 1 (kFromHigh), or words 0
  // and 1 into lanes 2 and 3; zeros in the other two lanes. Each word is copied into both halves
  // of a 64-bit lane, so that shifting the lane right by n leaves the word rotated right by n in
  // its low half: one shift per rotation instead of two and an or.
  template <bool kFromHigh>
  [[gnu::always_inline]] static TWords SigmaOfPair(TWords x) {
    using TPairs = typename TScheduleTypes<kBlocks>::TPairs;
    TWords twice;
    if constexpr (kBlocks == 1) {
      twice = kFromHigh ? __builtin_shufflevector(x, x, 2, 2, 3, 3)
                        : __builtin_shufflevector(x, x, 0, 0, 1, 1);
    } else {
      twice = kFromHigh ? __builtin_shufflevector(x, x, 2, 2, 3, 3, 6, 6, 7, 7)
                        : __builtin_shufflevector(x, x, 0, 0, 1, 1, 4, 4, 5, 5);
    }
    const TPairs pairs = __builtin_bit_cast(TPairs, twice);
    const TWords s = __builtin_bit_cast(TWords, (pairs >> 17) ^ (pairs >> 19)) ^ (twice >> 10);
    const TWords zero = {};
    // The results are in lanes 0 and 2 of each block.
    if constexpr (kBlocks == 1) {
      return kFromHigh ? __builtin_shufflevector(s, zero, 0, 2, 4, 4)
                       : __builtin_shufflevector(s, zero, 4, 4, 0, 2);
    } else {
      return kFromHigh ? __builtin_shufflevector(s, zero, 0, 2, 8, 8, 4, 6, 8, 8)
                       : __builtin_shufflevector(s, zero, 8, 8, 0, 2, 8, 8, 4, 6);
    }
  }

  TWords x[4];
};

// ---- Rounds ----------------------------------------------------------------------------------

[[gnu::always_inline]] inline uint32_t Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// One round of FIPS 180-4. The working variables are renamed instead of moved: the caller passes
// them shifted by one place per round, so only d and h change. bc holds b ^ c on entry and a ^ b
// on return, which is the next round's b ^ c; Maj(a, b, c) = ((a ^ b) & (b ^ c)) ^ b.
// kCopyingRotate: the processor rotates a copy in one instruction (BMI2). Without it, each big
// sigma is computed as three rotates of one running value, which needs no copies.
template <bool kCopyingRotate>
[[gnu::always_inline]] inline void Round(uint32_t& a, uint32_t& b, uint32_t& /*c, in bc*/,
                                         uint32_t& d, uint32_t& e, uint32_t& f, uint32_t& g,
                                         uint32_t& h, uint32_t wk, uint32_t& bc) {
  uint32_t bigSigma1, bigSigma0;
  if constexpr (kCopyingRotate) {
    bigSigma1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    bigSigma0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
  } else {
    bigSigma1 = Rotr(Rotr(Rotr(e, 14) ^ e, 5) ^ e, 6);
    bigSigma0 = Rotr(Rotr(Rotr(a, 9) ^ a, 11) ^ a, 2);
  }
  const uint32_t t1 = h + wk + (((f ^ g) & e) ^ g) + bigSigma1;
  const uint32_t ab = a ^ b;
  d += t1;
  h = t1 + bigSigma0 + ((ab & bc) ^ b);
  bc = ab;
}

// Compresses one block whose W[t] + K[t] words lie at wk, four to a schedule step, steps
// kWordsPerStep apart. Given a schedule, it also runs that schedule's 16 steps alongside, into next.
template <int kWordsPerStep, bool kCopyingRotate, typename TSchedule>
[[gnu::always_inline]] inline void CompressBlock(uint32_t state[8], const uint32_t* wk,
                                                 TSchedule* schedule, uint32_t* next) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  uint32_t bc = b ^ c;
  constexpr auto kRound = Round<kCopyingRotate>;
  for (int s = 0; s < 16; s += 2) {
    const uint32_t* w0 = wk + kWordsPerStep * s;
    const uint32_t* w1 = w0 + kWordsPerStep;
    // Each schedule step comes before its four rounds in the instruction stream, so that the
    // processor has it in view as early as possible and its vector work fills the gaps that the
    // rounds' dependency chain leaves.
    if (schedule != nullptr) schedule->Step(s, next);
    kRound(a, b, c, d, e, f, g, h, w0[0], bc);
    kRound(h, a, b, c, d, e, f, g, w0[1], bc);
    kRound(g, h, a, b, c, d, e, f, w0[2], bc);
    kRound(f, g, h, a, b, c, d, e, w0[3], bc);
    if (schedule != nullptr) schedule->Step(s + 1, next);
    kRound(e, f, g, h, a, b, c, d, w1[0], bc);
    kRound(d, e, f, g, h, a, b, c, w1[1], bc);
    kRound(c, d, e, f, g, h, a, b, w1[2], bc);
    kRound(b, c, d, e, f, g, h, a, w1[3], bc);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

template <int kBlocks, bool kCopyingRotate>
[[gnu::always_inline]] inline void CompressWithVectorSchedule(uint32_t state[8],
                                                              const uint8_t* blocks,
                                                              std::size_t count) {
  using TSchedule = TMessageSchedule<kBlocks>;
  constexpr int kWordsPerStep = TSchedule::kWordsPerStep;
  if (count == 0) return;

  // Two halves: the rounds read one while the schedule of the next group fills the other.
  alignas(32) uint32_t wk[2][16 * kWordsPerStep];
  TSchedule schedule;
  schedule.Load(blocks, count);
  for (int s = 0; s < 16; ++s) schedule.Step(s, wk[0]);

  for (int half = 0; count > 0; half ^= 1) {
    const std::size_t inGroup = count < kBlocks ? count : kBlocks;
    blocks += 64 * inGroup;
    count -= inGroup;
    const uint32_t* now = wk[half];
    if (count > 0) {
      // The next group's schedule runs beside the first block's rounds.
      schedule.Load(blocks, count);
      CompressBlock<kWordsPerStep, kCopyingRotate>(state, now, &schedule, wk[half ^ 1]);
    } else {
      CompressBlock<kWordsPerStep, kCopyingRotate, TSchedule>(state, now, nullptr, nullptr);
    }
    for (std::size_t i = 1; i < inGroup; ++i) {
      CompressBlock<kWordsPerStep, kCopyingRotate, TSchedule>(state, now + 4 * i, nullptr,
                                                              nullptr);
    }
  }
}

}  // namespace

__attribute__((target("ssse3")))
void Sha256CompressSsse3(uint32_t state[8], const uint8_t* blocks, std::size_t count) {
  CompressWithVectorSchedule<1, false>(state, blocks, count);
}

__attribute__((target("avx2,bmi,bmi2")))
void Sha256CompressAvx2(uint32_t state[8], const uint8_t* blocks, std::size_t count) {
  CompressWithVectorSchedule<2, true>(state, blocks, count);
}

}  // namespace kelvra
