// CRC-32 by carry-less multiplication: the data is folded 128, 256 or 512 bits at a time into
// several independent running remainders (enough of them that the multiplier never waits for a
// result), which are then folded into one 128-bit remainder, the last partial block is folded in,
// and Barrett's method reduces it to 32 bits.
// The kernels carry target attributes, so the rest of the program is built for the baseline
// processor; KelvraCrc32.cpp calls them only after CPUID said yes and the known answer matched.
#include <immintrin.h>

#include "KelvraCrc32Fold.h"

namespace kelvra {

namespace {

// Fold distances, in bits, and the pair of constants for each (see KelvraCrc32Fold.h).
constexpr uint64_t kFold128Lo = Crc32FoldConstant(128 + 32);
constexpr uint64_t kFold128Hi = Crc32FoldConstant(128 - 32);
constexpr uint64_t kFold256Lo = Crc32FoldConstant(256 + 32);
constexpr uint64_t kFold256Hi = Crc32FoldConstant(256 - 32);
constexpr uint64_t kFold384Lo = Crc32FoldConstant(384 + 32);
constexpr uint64_t kFold384Hi = Crc32FoldConstant(384 - 32);
constexpr uint64_t kFold512Lo = Crc32FoldConstant(512 + 32);
constexpr uint64_t kFold512Hi = Crc32FoldConstant(512 - 32);
constexpr uint64_t kFold1024Lo = Crc32FoldConstant(1024 + 32);
constexpr uint64_t kFold1024Hi = Crc32FoldConstant(1024 - 32);
constexpr uint64_t kFold2048Lo = Crc32FoldConstant(2048 + 32);
constexpr uint64_t kFold2048Hi = Crc32FoldConstant(2048 - 32);
constexpr uint64_t kFold64 = Crc32FoldConstant(64);
constexpr uint64_t kBarrettMu = Crc32BarrettMu();
constexpr uint64_t kPolyReflected = Crc32PolyReflected33();

// Byte-shuffle controls for the last partial block: 16 bytes read at 16 - n shift a register n
// bytes towards its high end, read at 16 + n shift it n bytes towards its low end; the 0x80
// entries clear a byte (and, as a blend control, pick the second operand).
alignas(16) constexpr uint8_t kShiftTable[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

#define KELVRA_TARGET_CLMUL __attribute__((target("pclmul,ssse3,sse4.1")))
#define KELVRA_TARGET_CLMUL256 __attribute__((target("pclmul,ssse3,sse4.1,avx2,vpclmulqdq")))
#define KELVRA_TARGET_CLMUL512 \
  __attribute__((target("pclmul,ssse3,sse4.1,avx2,avx512f,vpclmulqdq")))

inline KELVRA_TARGET_CLMUL __m128i Pair128(uint64_t lo, uint64_t hi) {
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

inline KELVRA_TARGET_CLMUL __m128i Load128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The block a, folded onto the block that starts k's distance later, plus that block b.
inline KELVRA_TARGET_CLMUL __m128i Fold(__m128i a, __m128i k, __m128i b) {
  const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), b);
}

// Folds the rest of the data (any length; at least 16 bytes lie before p) into the remainder x
// of everything before p, then reduces the 128 bits to the 32-bit register.
inline KELVRA_TARGET_CLMUL uint32_t FinishFold(__m128i x, const uint8_t* p, std::size_t length) {
  const __m128i k128 = Pair128(kFold128Lo, kFold128Hi);
  for (; length >= 16; p += 16, length -= 16) x = Fold(x, k128, Load128(p));

  if (length > 0) {
    // The message is now x followed by n more bytes. The n earliest bytes of x become a block
    // that ends 16 bytes before the new end; the block that ends there is the rest of x followed
    // by the n bytes, which the 16 bytes read back from the end supply (the bytes read before
    // them are already in x and are blended away).
    const std::size_t n = length;
    const __m128i last = Load128(p + n - 16);
    const __m128i toHigh = Load128(kShiftTable + n);        // x's first n bytes to the top
    const __m128i toLow = Load128(kShiftTable + 16 + n);    // the rest of x to the bottom
    const __m128i early = _mm_shuffle_epi8(x, toHigh);
    const __m128i late = _mm_blendv_epi8(_mm_shuffle_epi8(x, toLow), last, toLow);
    x = Fold(early, k128, late);
  }

  // 128 -> 96 bits: the low (earlier) half times x^96, onto the high half.
  const __m128i low32Mask = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x, k128, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  // 96 -> 64 bits: the earliest 32 bits times x^64.
  const __m128i k64 = _mm_set_epi64x(0, static_cast<long long>(kFold64));
  t = _mm_srli_si128(x, 4);
  x = _mm_clmulepi64_si128(_mm_and_si128(x, low32Mask), k64, 0x00);
  x = _mm_xor_si128(x, t);
  // Barrett: quotient = floor(x * mu), remainder = x - quotient * P.
  const __m128i barrett = Pair128(kPolyReflected, kBarrettMu);
  t = _mm_clmulepi64_si128(_mm_and_si128(x, low32Mask), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32Mask), barrett, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

inline KELVRA_TARGET_CLMUL256 __m256i Pair256(uint64_t lo, uint64_t hi) {
  const long long l = static_cast<long long>(lo);
  const long long h = static_cast<long long>(hi);
  return _mm256_set_epi64x(h, l, h, l);
}

inline KELVRA_TARGET_CLMUL256 __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Two 128-bit folds at once, each lane onto the lane the same distance later.
inline KELVRA_TARGET_CLMUL256 __m256i Fold256(__m256i a, __m256i k, __m256i b) {
  const __m256i lo = _mm256_clmulepi64_epi128(a, k, 0x00);
  const __m256i hi = _mm256_clmulepi64_epi128(a, k, 0x11);
  return _mm256_xor_si256(_mm256_xor_si256(lo, hi), b);
}

inline KELVRA_TARGET_CLMUL512 __m512i Pair512(uint64_t lo, uint64_t hi) {
  const long long l = static_cast<long long>(lo);
  const long long h = static_cast<long long>(hi);
  return _mm512_set_epi64(h, l, h, l, h, l, h, l);
}

inline KELVRA_TARGET_CLMUL512 __m512i Load512(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}

// Four 128-bit folds at once, each lane onto the lane the same distance later.
inline KELVRA_TARGET_CLMUL512 __m512i Fold512(__m512i a, __m512i k, __m512i b) {
  const __m512i lo = _mm512_clmulepi64_epi128(a, k, 0x00);
  const __m512i hi = _mm512_clmulepi64_epi128(a, k, 0x11);
  return _mm512_ternarylogic_epi64(lo, hi, b, 0x96);  // lo ^ hi ^ b
}

}  // namespace

KELVRA_TARGET_CLMUL uint32_t Crc32Fold128(const uint8_t* p, std::size_t length, uint32_t crc) {
  const __m128i crcLane = _mm_cvtsi32_si128(static_cast<int>(crc));
  const __m128i k128 = Pair128(kFold128Lo, kFold128Hi);
  const __m128i k256 = Pair128(kFold256Lo, kFold256Hi);
  const __m128i k512 = Pair128(kFold512Lo, kFold512Hi);
  __m128i x;
  if (length >= 128) {
    // Eight independent remainders 128 bytes apart: each fold waits for the multiplier's result
    // of the round before, so fewer remainders would leave the multiplier idle.
    __m128i x0 = _mm_xor_si128(Load128(p), crcLane);
    __m128i x1 = Load128(p + 16);
    __m128i x2 = Load128(p + 32);
    __m128i x3 = Load128(p + 48);
    __m128i x4 = Load128(p + 64);
    __m128i x5 = Load128(p + 80);
    __m128i x6 = Load128(p + 96);
    __m128i x7 = Load128(p + 112);
    p += 128;
    length -= 128;
    const __m128i k1024 = Pair128(kFold1024Lo, kFold1024Hi);
    for (; length >= 128; p += 128, length -= 128) {
      x0 = Fold(x0, k1024, Load128(p));
      x1 = Fold(x1, k1024, Load128(p + 16));
      x2 = Fold(x2, k1024, Load128(p + 32));
      x3 = Fold(x3, k1024, Load128(p + 48));
      x4 = Fold(x4, k1024, Load128(p + 64));
      x5 = Fold(x5, k1024, Load128(p + 80));
      x6 = Fold(x6, k1024, Load128(p + 96));
      x7 = Fold(x7, k1024, Load128(p + 112));
    }
    if (length >= 64) {
      // Half a round: the four earliest remainders move on, and become the four latest.
      const __m128i y0 = Fold(x0, k1024, Load128(p));
      const __m128i y1 = Fold(x1, k1024, Load128(p + 16));
      const __m128i y2 = Fold(x2, k1024, Load128(p + 32));
      const __m128i y3 = Fold(x3, k1024, Load128(p + 48));
      x0 = x4;
      x1 = x5;
      x2 = x6;
      x3 = x7;
      x4 = y0;
      x5 = y1;
      x6 = y2;
      x7 = y3;
      p += 64;
      length -= 64;
    }
    // Into one in three independent steps: 512, 256, then 128 bits apart.
    x4 = Fold(x0, k512, x4);
    x5 = Fold(x1, k512, x5);
    x6 = Fold(x2, k512, x6);
    x7 = Fold(x3, k512, x7);
    x6 = Fold(x4, k256, x6);
    x7 = Fold(x5, k256, x7);
    x = Fold(x6, k128, x7);
  } else if (length >= 64) {
    // Four remainders, folded into one in two steps.
    const __m128i x0 = _mm_xor_si128(Load128(p), crcLane);
    const __m128i x2 = Fold(x0, k256, Load128(p + 32));
    const __m128i x3 = Fold(Load128(p + 16), k256, Load128(p + 48));
    x = Fold(x2, k128, x3);
    p += 64;
    length -= 64;
  } else {
    x = _mm_xor_si128(Load128(p), crcLane);
    p += 16;
    length -= 16;
  }
  return FinishFold(x, p, length);
}

KELVRA_TARGET_CLMUL256 uint32_t Crc32Fold256(const uint8_t* p, std::size_t length, uint32_t crc) {
  // Four 256-bit remainders, 128 bytes per round: eight 128-bit folds in flight.
  const __m256i crcLane = _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc)));
  __m256i y0 = _mm256_xor_si256(Load256(p), crcLane);
  __m256i y1 = Load256(p + 32);
  __m256i y2 = Load256(p + 64);
  __m256i y3 = Load256(p + 96);
  p += 128;
  length -= 128;
  const __m256i k1024 = Pair256(kFold1024Lo, kFold1024Hi);
  for (; length >= 128; p += 128, length -= 128) {
    y0 = Fold256(y0, k1024, Load256(p));
    y1 = Fold256(y1, k1024, Load256(p + 32));
    y2 = Fold256(y2, k1024, Load256(p + 64));
    y3 = Fold256(y3, k1024, Load256(p + 96));
  }
  if (length >= 64) {
    // Half a round: the two earliest remainders move on, and become the two latest.
    const __m256i z0 = Fold256(y0, k1024, Load256(p));
    const __m256i z1 = Fold256(y1, k1024, Load256(p + 32));
    y0 = y2;
    y1 = y3;
    y2 = z0;
    y3 = z1;
    p += 64;
    length -= 64;
  }
  const __m256i k512 = Pair256(kFold512Lo, kFold512Hi);
  y2 = Fold256(y0, k512, y2);
  y3 = Fold256(y1, k512, y3);
  const __m256i k256 = Pair256(kFold256Lo, kFold256Hi);
  __m256i y = Fold256(y2, k256, y3);
  if (length >= 32) {
    y = Fold256(y, k256, Load256(p));
    p += 32;
    length -= 32;
  }

  // The earlier lane onto the later one.
  const __m128i x = Fold(_mm256_castsi256_si128(y), Pair128(kFold128Lo, kFold128Hi),
                         _mm256_extracti128_si256(y, 1));
  return FinishFold(x, p, length);
}

KELVRA_TARGET_CLMUL512 uint32_t Crc32Fold512(const uint8_t* p, std::size_t length, uint32_t crc) {
  // Four 512-bit remainders, 256 bytes per round: sixteen 128-bit folds in flight.
  const __m512i crcLane =
      _mm512_inserti32x4(_mm512_setzero_si512(), _mm_cvtsi32_si128(static_cast<int>(crc)), 0);
  __m512i z0 = _mm512_xor_si512(Load512(p), crcLane);
  __m512i z1 = Load512(p + 64);
  __m512i z2 = Load512(p + 128);
  __m512i z3 = Load512(p + 192);
  p += 256;
  length -= 256;
  const __m512i k2048 = Pair512(kFold2048Lo, kFold2048Hi);
  for (; length >= 256; p += 256, length -= 256) {
    z0 = Fold512(z0, k2048, Load512(p));
    z1 = Fold512(z1, k2048, Load512(p + 64));
    z2 = Fold512(z2, k2048, Load512(p + 128));
    z3 = Fold512(z3, k2048, Load512(p + 192));
  }
  const __m512i k512 = Pair512(kFold512Lo, kFold512Hi);
  __m512i z = Fold512(z0, k512, z1);
  z = Fold512(z, k512, z2);
  z = Fold512(z, k512, z3);
  for (; length >= 64; p += 64, length -= 64) z = Fold512(z, k512, Load512(p));

  // The four lanes onto the last one: 384, 256 and 128 bits before it.
  const long long zero = 0;
  const __m512i kLanes = _mm512_set_epi64(
      zero, zero, static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo),
      static_cast<long long>(kFold256Hi), static_cast<long long>(kFold256Lo),
      static_cast<long long>(kFold384Hi), static_cast<long long>(kFold384Lo));
  const __m512i folded = _mm512_xor_si512(_mm512_clmulepi64_epi128(z, kLanes, 0x00),
                                          _mm512_clmulepi64_epi128(z, kLanes, 0x11));
  // Zero-masked extracts: g++ 12 warns about the undefined filler of the plain ones.
  __m128i x = _mm_xor_si128(_mm512_maskz_extracti32x4_epi32(0xF, folded, 0),
                            _mm512_maskz_extracti32x4_epi32(0xF, folded, 1));
  x = _mm_xor_si128(x, _mm512_maskz_extracti32x4_epi32(0xF, folded, 2));
  x = _mm_xor_si128(x, _mm512_maskz_extracti32x4_epi32(0xF, z, 3));
  return FinishFold(x, p, length);
}

}  // namespace kelvra
