// SHA-256 compression with the processor's SHA instructions. The routine carries a target
// attribute, so the library stays buildable and runnable for the baseline processor; the module
// calls it only when CPUID reports the instructions and the known answer matched.
//
// The instructions keep the state as two registers, ABEF and CDGH, and sha256rnds2 does two
// rounds, taking message-plus-constant words from the low half of its third operand; each step
// below does four rounds and, alongside, extends the message schedule four words at a time with
// sha256msg1 and sha256msg2.
#include <immintrin.h>

#include "KelvraSha256.h"
#include "KelvraSha256Constants.h"

namespace kelvra {

__attribute__((target("sha,ssse3,sse4.1")))
void Sha256CompressShaExt(uint32_t state[8], const uint8_t* blocks, std::size_t count) {
  // Big-endian words: reverse the bytes of each 32-bit lane.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);

  // state[0..3] = A B C D, state[4..7] = E F G H (lowest lane first) -> ABEF and CDGH, with A
  // and C in the highest lanes, as the round instruction wants them.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; count > 0; --count, blocks += 64) {
    const __m128i abefSaved = abef;
    const __m128i cdghSaved = cdgh;
    // msg[g % 4] holds the schedule words 4g .. 4g+3.
    __m128i msg[4];
#pragma GCC unroll 16
    for (int g = 0; g < 16; ++g) {
      if (g < 4) {
        msg[g] = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byteSwap);
      }
      const auto* constants = reinterpret_cast<const __m128i*>(kSha256RoundConstants);
      __m128i wk = _mm_add_epi32(msg[g % 4], _mm_load_si128(constants + g));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      if (g >= 3 && g <= 14) {
        // Words 4(g+1) .. 4(g+1)+3 from the partial sums sha256msg1 left in msg[(g+1) % 4].
        const __m128i w7 = _mm_alignr_epi8(msg[g % 4], msg[(g + 3) % 4], 4);
        msg[(g + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(msg[(g + 1) % 4], w7), msg[g % 4]);
      }
      wk = _mm_shuffle_epi32(wk, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
      if (g >= 1 && g <= 12) msg[(g + 3) % 4] = _mm_sha256msg1_epu32(msg[(g + 3) % 4], msg[g % 4]);
    }
    abef = _mm_add_epi32(abef, abefSaved);
    cdgh = _mm_add_epi32(cdgh, cdghSaved);
  }

  // Back to A B C D and E F G H.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

}  // namespace kelvra
