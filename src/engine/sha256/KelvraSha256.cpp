/*
 * Computes SHA-256 digests, passing the block work to one of several compression routines that
 * share a signature. Static initialisation tests what the processor can run, checks each candidate
 * against known digests and stores the choice in process-wide atomics, which Sha256Compress reads
 * on every call. A digest takes Sha256Init, then Sha256Update as often as there is data, then
 * Sha256Final. The context carries the chaining state, the byte total and the tail of input that
 * does not yet fill a 64-byte block.
 */
#include "KelvraSha256.h"

#include <cpuid.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "KelvraSha256Constants.h"

namespace kelvra {

namespace {

using TCompressBlocks = void (*)(uint32_t state[8], const uint8_t* blocks, std::size_t count);

// The enumerator's value is the bit position, so it must stay below the width of unsigned.
constexpr unsigned Bit(TSha256Routine routine) { return 1u << static_cast<unsigned>(routine); }

// Routines this processor runs, one bit each; fixed before main.
std::atomic<unsigned> gAvailableRoutines{Bit(TSha256Routine::kPortable)};
// The start-up choice, fixed before main, and the routine Sha256Compress uses: written before main
// and by the tests' Sha256ForceRoutine. Until the choice is made the portable routine answers
// (slow, never wrong).
std::atomic<TSha256Routine> gStartUpRoutine{TSha256Routine::kPortable};
std::atomic<TSha256Routine> gActiveRoutine{TSha256Routine::kPortable};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Assembles the word byte by byte, so p needs no alignment and the host's byte order does not
// matter: 61 62 63 80 gives 0x61626380.
inline uint32_t LoadBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Gives the one-block portable routine the multi-block signature of the others; a count of 0
// leaves state unchanged.
void CompressPortableBlocks(uint32_t state[8], const uint8_t* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Sha256CompressPortable(state, blocks + 64 * i);
}

// Never returns null: kPortable and any unlisted value both end at the portable routine.
TCompressBlocks RoutineFunction(TSha256Routine routine) {
  switch (routine) {
    case TSha256Routine::kShaExtensions: return &Sha256CompressShaExt;
    case TSha256Routine::kAvx2: return &Sha256CompressAvx2;
    case TSha256Routine::kSsse3: return &Sha256CompressSsse3;
    case TSha256Routine::kPortable: break;
  }
  return &CompressPortableBlocks;
}

// The routines that CPUID says the processor and the system support, one bit each.
unsigned RoutinesTheCpuRuns() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf < 1) return Bit(TSha256Routine::kPortable);
  __cpuid(1, eax, ebx, ecx, edx);
  // Kept aside because the leaf 7 query below overwrites ecx.
  const unsigned leaf1Ecx = ecx;
  unsigned leaf7Ebx = 0;
  // Asking for a leaf above the maximum can return another leaf's data, so without leaf 7 its
  // feature bits stay 0.
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    leaf7Ebx = ebx;
  }
  const bool ssse3 = (leaf1Ecx >> 9) & 1;
  const bool sse41 = (leaf1Ecx >> 19) & 1;
  const bool osxsave = (leaf1Ecx >> 27) & 1;
  const bool avx = (leaf1Ecx >> 28) & 1;
  const bool bmi1 = (leaf7Ebx >> 3) & 1;
  const bool avx2 = (leaf7Ebx >> 5) & 1;
  const bool bmi2 = (leaf7Ebx >> 8) & 1;
  const bool sha = (leaf7Ebx >> 29) & 1;
  // The 256-bit registers are usable only when the system saves them: XCR0 bits 1 (SSE state)
  // and 2 (AVX state).
  bool ymmEnabled = false;
  // xgetbv is an invalid instruction unless OSXSAVE is set, so this test must come first.
  if (osxsave && avx) {
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    // Both bits are required: a low half of 7 passes, while 3 (SSE state without AVX state) does
    // not.
    ymmEnabled = (xcr0Low & 6u) == 6u;
  }
  unsigned runs = Bit(TSha256Routine::kPortable);
  if (ssse3 && sse41 && sha) runs |= Bit(TSha256Routine::kShaExtensions);
  if (ymmEnabled && avx2 && bmi1 && bmi2) runs |= Bit(TSha256Routine::kAvx2);
  if (ssse3) runs |= Bit(TSha256Routine::kSsse3);
  return runs;
}

// A routine is used only when it gives FIPS 180-4's digests of "abc" (one block) and of the
// 448-bit message (two blocks in one call, which the AVX2 routine schedules together).
bool GivesKnownAnswers(TCompressBlocks compress) {
  // The message is padded by hand: three text bytes, the 0x80 marker, zeros, then the length 3 * 8
  // = 24 in the last byte.
  uint8_t abc[64] = {'a', 'b', 'c', 0x80};
  abc[63] = 24;  // message length in bits
  constexpr uint32_t kAbc[8] = {0xba7816bf, 0x8f01cfea, 0x414140de, 0x5dae2223,
                                0xb00361a3, 0x96177a9c, 0xb410ff61, 0xf20015ad};
  uint8_t twoBlocks[128] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // Overwrites the literal's terminating null. The 56 text bytes, the marker and the 8-byte length
  // need 65 bytes, one more than a block holds, hence the second block. The length 448 is stored
  // as bytes 1 and 0xC0.
  twoBlocks[56] = 0x80;
  twoBlocks[126] = 448 >> 8;
  twoBlocks[127] = 448 & 0xFF;
  constexpr uint32_t kTwoBlocks[8] = {0x248d6a61, 0xd20638b8, 0xe5c02693, 0x0c3e6039,
                                      0xa33ce459, 0x64ff2167, 0xf6ecedd4, 0x19db06c1};
  uint32_t state[8];
  std::memcpy(state, kSha256InitialState, sizeof state);
  compress(state, abc, 1);
  if (std::memcmp(state, kAbc, sizeof state) != 0) return false;
  // The first call left its result in state, so the second test must start again from the initial
  // value.
  std::memcpy(state, kSha256InitialState, sizeof state);
  compress(state, twoBlocks, 2);
  return std::memcmp(state, kTwoBlocks, sizeof state) == 0;
}

void ChooseBlockRoutine() {
  const unsigned runs = RoutinesTheCpuRuns();
  unsigned available = 0;
  for (const TSha256Routine routine : kSha256Routines) {
    // The processor bit is tested first, since running the known-answer test on an unsupported
    // routine could stop the program with an illegal instruction.
    if ((runs & Bit(routine)) != 0 && GivesKnownAnswers(RoutineFunction(routine))) {
      available |= Bit(routine);
    }
  }
  // The portable routine always answers, even where it failed (then nothing would be right).
  available |= Bit(TSha256Routine::kPortable);
  TSha256Routine chosen = TSha256Routine::kPortable;
  // The first available entry wins, so the order of kSha256Routines is the order of preference.
  for (const TSha256Routine routine : kSha256Routines) {
    if ((available & Bit(routine)) != 0) {
      chosen = routine;
      break;
    }
  }
  gAvailableRoutines.store(available, std::memory_order_relaxed);
  gStartUpRoutine.store(chosen, std::memory_order_relaxed);
  gActiveRoutine.store(chosen, std::memory_order_relaxed);
}

// Runs before main, before any code can hash.
[[maybe_unused]] const bool gInitialised = (ChooseBlockRoutine(), true);

}  // namespace

// Folds one 64-byte block into state: the 16 message words are expanded to 64, one per round, and
// the rounds run on copies of the state words. All additions wrap modulo 2^32, as the algorithm
// requires.
void Sha256CompressPortable(uint32_t state[8], const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  // Each word depends on earlier ones, so they must be filled in ascending order; w[16] uses w[0],
  // w[1], w[9] and w[14].
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
    const uint32_t ch = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + ch + kSha256RoundConstants[i] + w[i];
    const uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
    const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + maj;
    // The shift runs from h down to a so that each variable is read before it is overwritten; e,
    // for instance, needs the old d.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Added to the old state, not assigned, which chains each block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

bool Sha256RoutineAvailable(TSha256Routine routine) {
  return (gAvailableRoutines.load(std::memory_order_relaxed) & Bit(routine)) != 0;
}

TSha256Routine Sha256ActiveRoutine() { return gActiveRoutine.load(std::memory_order_relaxed); }

const char* Sha256RoutineName(TSha256Routine routine) {
  switch (routine) {
    case TSha256Routine::kShaExtensions: return "SHA instructions";
    case TSha256Routine::kAvx2: return "AVX2";
    case TSha256Routine::kSsse3: return "SSSE3";
    case TSha256Routine::kPortable: break;
  }
  return "portable";
}

// Refuses an unavailable routine and leaves the active one as it was. A success affects hashing in
// the whole process.
bool Sha256ForceRoutine(TSha256Routine routine) {
  if (!Sha256RoutineAvailable(routine)) return false;
  gActiveRoutine.store(routine, std::memory_order_relaxed);
  return true;
}

void Sha256UseStartUpRoutine() {
  gActiveRoutine.store(gStartUpRoutine.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

bool Sha256ShaExtAvailable() { return Sha256RoutineAvailable(TSha256Routine::kShaExtensions); }

bool Sha256UsesShaExtensions() {
  return Sha256ActiveRoutine() == TSha256Routine::kShaExtensions;
}

// False restores the start-up choice, which may itself be the portable routine.
void Sha256ForcePortable(bool portable) {
  if (portable) {
    Sha256ForceRoutine(TSha256Routine::kPortable);
  } else {
    Sha256UseStartUpRoutine();
  }
}

// The active routine is read once per call, so all blocks of a call go through the same one.
void Sha256Compress(uint32_t state[8], const uint8_t* blocks, std::size_t count) {
  RoutineFunction(Sha256ActiveRoutine())(state, blocks, count);
}

void Sha256Init(TSHA256Context& ctx) {
  std::memset(&ctx, 0, sizeof ctx);
  std::memcpy(ctx.state, kSha256InitialState, sizeof ctx.state);
}

// Tops up a partly filled buffer, compresses whole blocks straight from the caller's memory, then
// buffers the rest. With 60 bytes buffered and 200 arriving, 4 complete the buffer, 192 go through
// as three blocks and 4 are kept. Between calls bufferedCount stays within 0 to 63.
void Sha256Update(TSHA256Context& ctx, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  ctx.totalBytes += length;
  if (length == 0) return;  // data may then be null, which memcpy must not see
  if (ctx.bufferedCount > 0) {
    const auto free = static_cast<uint64_t>(64 - ctx.bufferedCount);
    const auto take = static_cast<std::size_t>(std::min(length, free));
    std::memcpy(ctx.buffer + ctx.bufferedCount, p, take);
    ctx.bufferedCount += static_cast<int32_t>(take);
    // Still short of a block means that all the input was taken.
    if (ctx.bufferedCount < 64) return;
    Sha256Compress(ctx.state, ctx.buffer, 1);
    ctx.bufferedCount = 0;
    p += take;
    length -= take;
  }
  if (length >= 64) {
    const auto blocks = static_cast<std::size_t>(length / 64);
    Sha256Compress(ctx.state, p, blocks);
    p += blocks * 64;
    length -= uint64_t{blocks} * 64;
  }
  if (length > 0) std::memcpy(ctx.buffer, p, static_cast<std::size_t>(length));
  // The buffer is empty by now, so the tail starts at its beginning and its length is the new
  // count.
  ctx.bufferedCount = static_cast<int32_t>(length);
}

// There is always room for the marker, as at most 63 bytes are buffered. The context ends zeroed,
// initial state included, so it needs Sha256Init before it is used again.
void Sha256Final(TSHA256Context& ctx, TSHA256Digest& digest) {
  ctx.buffer[ctx.bufferedCount++] = 0x80;
  // The length needs the last 8 bytes. A 55-byte tail plus marker makes 56 and fits; a 56-byte
  // tail makes 57, so this block is closed with zeros and the length goes into another.
  if (ctx.bufferedCount > 56) {
    std::memset(ctx.buffer + ctx.bufferedCount, 0,
                static_cast<std::size_t>(64 - ctx.bufferedCount));
    Sha256Compress(ctx.state, ctx.buffer, 1);
    ctx.bufferedCount = 0;
  }
  std::memset(ctx.buffer + ctx.bufferedCount, 0, static_cast<std::size_t>(56 - ctx.bufferedCount));
  // The padding went directly into the buffer, so totalBytes still counts the message alone.
  const uint64_t bits = ctx.totalBytes * 8;
  StoreBe32(ctx.buffer + 56, static_cast<uint32_t>(bits >> 32));
  StoreBe32(ctx.buffer + 60, static_cast<uint32_t>(bits));
  Sha256Compress(ctx.state, ctx.buffer, 1);
  for (int i = 0; i < 8; ++i) StoreBe32(digest.data() + 4 * i, ctx.state[i]);
  // explicit_bzero: a plain memset of a dying local would be optimised away, and the buffer
  // holds the last bytes of the message.
  explicit_bzero(&ctx, sizeof ctx);
}

std::string Sha256DigestToHex(const TSHA256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

// data may be null when length is 0; the result is then the digest of the empty message.
TSHA256Digest Sha256OfBuffer(const void* data, std::size_t length) {
  TSHA256Context ctx;
  Sha256Init(ctx);
  Sha256Update(ctx, data, length);
  TSHA256Digest digest;
  Sha256Final(ctx, digest);
  return digest;
}

}  // namespace kelvra
