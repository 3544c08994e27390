#include "KelvraCrc32.h"

#include <cpuid.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "KelvraCrc32Fold.h"
#include "KelvraFileAPI.h"

namespace kelvra {

namespace {

using TCrc32Tables = std::array<std::array<uint32_t, 256>, 8>;

// T0 is the byte-at-a-time table; Tk advances a byte that lies k bytes further from the end of
// an 8-byte group. Built by the compiler, so no routine can ever see them half-built.
constexpr TCrc32Tables BuildTables() {
  TCrc32Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t a = i;
    for (int bit = 0; bit < 8; ++bit) a = (a & 1) ? (a >> 1) ^ 0xEDB88320u : a >> 1;
    t[0][i] = a;
  }
  for (std::size_t j = 0; j < 256; ++j) {
    for (std::size_t k = 1; k < 8; ++k) t[k][j] = (t[k - 1][j] >> 8) ^ t[0][t[k - 1][j] & 0xFF];
  }
  return t;
}

constexpr TCrc32Tables kTables = BuildTables();

inline uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // x86-64 is little-endian
}

// Below these lengths the set-up of a fold costs more than it saves, or the next narrower one
// does as well.
constexpr std::size_t kMinClmul128Bytes = 16;
constexpr std::size_t kMinClmul256Bytes = 128;
constexpr std::size_t kMinClmul512Bytes = 512;

using TUpdateRoutine = uint32_t (*)(const void*, std::size_t, uint32_t);

// Written by Crc32Init (before main) and by the tests' Crc32ForcePortable; read by every update.
// Until the choice is made the portable routine answers, so an early caller is slow, never wrong.
std::atomic<TUpdateRoutine> gUpdate{&Crc32UpdateSlicing8};
std::atomic<TUpdateRoutine> gBest{&Crc32UpdateSlicing8};
std::atomic<bool> gClmul128Usable{false};
std::atomic<bool> gClmul256Usable{false};
std::atomic<bool> gClmul512Usable{false};

struct TCpuFeatures {
  bool clmul128 = false;
  bool clmul256 = false;
  bool clmul512 = false;
};

TCpuFeatures ReadCpuFeatures() {
  TCpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned maxLeaf = __get_cpuid_max(0, nullptr);
  if (maxLeaf < 1) return f;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool pclmul = (ecx >> 1) & 1;
  const bool ssse3 = (ecx >> 9) & 1;
  const bool sse41 = (ecx >> 19) & 1;
  const bool osxsave = (ecx >> 27) & 1;
  const bool avx = (ecx >> 28) & 1;
  f.clmul128 = pclmul && ssse3 && sse41;
  if (!f.clmul128 || !osxsave || !avx || maxLeaf < 7) return f;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool avx2 = (ebx >> 5) & 1;
  const bool avx512f = (ebx >> 16) & 1;
  const bool vpclmul = (ecx >> 10) & 1;
  // The system must save the vector state: SSE and AVX for the YMM registers, and for the ZMM
  // ones also the opmask and both upper parts of the ZMM file.
  unsigned xcr0Lo = 0, xcr0Hi = 0;
  __asm__("xgetbv" : "=a"(xcr0Lo), "=d"(xcr0Hi) : "c"(0));
  const bool ymmState = (xcr0Lo & 0x06u) == 0x06u;
  const bool zmmState = (xcr0Lo & 0xE6u) == 0xE6u;
  f.clmul256 = avx2 && vpclmul && ymmState;
  f.clmul512 = f.clmul256 && avx512f && zmmState;
  return f;
}

// A known answer that walks every stage of every kernel: 1013 bytes = 4 x 256 - 11 run each
// wide loop, then three 64-byte folds (512-bit) or a half round of 64 bytes (256- and 128-bit),
// a 32-byte fold (256-bit), the lone 16-byte folds and a partial block of 5 bytes. The value is
// zlib's.
constexpr std::size_t kKnownAnswerBytes = 1013;
constexpr uint32_t kKnownAnswerCrc = 0xE6099ADDu;

bool GivesKnownAnswer(TUpdateRoutine routine) {
  std::array<uint8_t, kKnownAnswerBytes + 1> data{};
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  // From an odd address too: the kernels must not care about alignment.
  return ~routine(data.data(), kKnownAnswerBytes, 0xFFFFFFFFu) == kKnownAnswerCrc &&
         routine(data.data() + 1, kKnownAnswerBytes, routine(data.data(), 1, 0xFFFFFFFFu)) ==
             Crc32UpdateSlicing8(data.data(), kKnownAnswerBytes + 1, 0xFFFFFFFFu);
}

// Runs before main, so that no caller has to remember Crc32Init.
[[maybe_unused]] const bool gInitialised = (Crc32Init(), true);

}  // namespace

void Crc32Init() {
  const TCpuFeatures cpu = ReadCpuFeatures();
  // Each wider routine hands short blocks to the narrower one, so it is tried only on top of it.
  const bool use128 = cpu.clmul128 && GivesKnownAnswer(&Crc32UpdateClmul128);
  gClmul128Usable.store(use128, std::memory_order_relaxed);
  const bool use256 = use128 && cpu.clmul256 && GivesKnownAnswer(&Crc32UpdateClmul256);
  gClmul256Usable.store(use256, std::memory_order_relaxed);
  const bool use512 = use256 && cpu.clmul512 && GivesKnownAnswer(&Crc32UpdateClmul512);
  gClmul512Usable.store(use512, std::memory_order_relaxed);
  const TUpdateRoutine best = use512   ? &Crc32UpdateClmul512
                              : use256 ? &Crc32UpdateClmul256
                              : use128 ? &Crc32UpdateClmul128
                                       : &Crc32UpdateSlicing8;
  gBest.store(best, std::memory_order_relaxed);
  gUpdate.store(best, std::memory_order_relaxed);
}

uint32_t Crc32UpdateBytes(const void* buffer, std::size_t length, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTables[0][(crc ^ p[i]) & 0xFF];
  return crc;
}

uint32_t Crc32UpdateSlicing8(const void* buffer, std::size_t length, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(buffer);
  for (; length >= 8; p += 8, length -= 8) {
    const uint32_t w1 = LoadLe32(p) ^ crc;
    const uint32_t w2 = LoadLe32(p + 4);
    crc = kTables[7][w1 & 0xFF] ^ kTables[6][(w1 >> 8) & 0xFF] ^ kTables[5][(w1 >> 16) & 0xFF] ^
          kTables[4][w1 >> 24] ^ kTables[3][w2 & 0xFF] ^ kTables[2][(w2 >> 8) & 0xFF] ^
          kTables[1][(w2 >> 16) & 0xFF] ^ kTables[0][w2 >> 24];
  }
  return Crc32UpdateBytes(p, length, crc);
}

uint32_t Crc32UpdateClmul128(const void* buffer, std::size_t length, uint32_t crc) {
  if (length < kMinClmul128Bytes) return Crc32UpdateSlicing8(buffer, length, crc);
  return Crc32Fold128(static_cast<const uint8_t*>(buffer), length, crc);
}

uint32_t Crc32UpdateClmul256(const void* buffer, std::size_t length, uint32_t crc) {
  if (length < kMinClmul256Bytes) return Crc32UpdateClmul128(buffer, length, crc);
  return Crc32Fold256(static_cast<const uint8_t*>(buffer), length, crc);
}

uint32_t Crc32UpdateClmul512(const void* buffer, std::size_t length, uint32_t crc) {
  if (length < kMinClmul512Bytes) return Crc32UpdateClmul256(buffer, length, crc);
  return Crc32Fold512(static_cast<const uint8_t*>(buffer), length, crc);
}

uint32_t Crc32UpdateClmul(const void* buffer, std::size_t length, uint32_t crc) {
  if (gClmul512Usable.load(std::memory_order_relaxed)) {
    return Crc32UpdateClmul512(buffer, length, crc);
  }
  if (gClmul256Usable.load(std::memory_order_relaxed)) {
    return Crc32UpdateClmul256(buffer, length, crc);
  }
  return Crc32UpdateClmul128(buffer, length, crc);
}

bool Crc32HardwareAvailable() { return gClmul128Usable.load(std::memory_order_relaxed); }
bool Crc32Clmul128Available() { return gClmul128Usable.load(std::memory_order_relaxed); }
bool Crc32Clmul256Available() { return gClmul256Usable.load(std::memory_order_relaxed); }
bool Crc32Clmul512Available() { return gClmul512Usable.load(std::memory_order_relaxed); }

bool Crc32ForceRoutine(TCrc32Routine routine) {
  TUpdateRoutine chosen = nullptr;
  switch (routine) {
    case TCrc32Routine::Slicing8:
      chosen = &Crc32UpdateSlicing8;
      break;
    case TCrc32Routine::Clmul128:
      if (Crc32Clmul128Available()) chosen = &Crc32UpdateClmul128;
      break;
    case TCrc32Routine::Clmul256:
      if (Crc32Clmul256Available()) chosen = &Crc32UpdateClmul256;
      break;
    case TCrc32Routine::Clmul512:
      if (Crc32Clmul512Available()) chosen = &Crc32UpdateClmul512;
      break;
  }
  if (chosen == nullptr) return false;
  gUpdate.store(chosen, std::memory_order_relaxed);
  return true;
}

void Crc32ForcePortable(bool portable) {
  gUpdate.store(portable ? &Crc32UpdateSlicing8 : gBest.load(std::memory_order_relaxed),
                std::memory_order_relaxed);
}

uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t crc) {
  return gUpdate.load(std::memory_order_relaxed)(buffer, length, crc);
}

uint32_t Crc32OfBuffer(const void* buffer, std::size_t length) {
  return ~Crc32Update(buffer, length, 0xFFFFFFFFu);
}

uint32_t Crc32StreamUpdate(TStream& stream, uint32_t crc, int64_t count, std::size_t blockSize) {
  if (count < 0) count = std::max<int64_t>(0, stream.Size() - stream.Position());
  if (count == 0) return crc;
  if (blockSize == 0) blockSize = 4096;
  auto remaining = static_cast<uint64_t>(count);
  std::vector<uint8_t> block(static_cast<std::size_t>(std::min<uint64_t>(blockSize, remaining)));
  while (remaining > 0) {
    // Never ask for more than is counted: the bytes behind the range may belong to someone else
    // (a trailer, the next piece) and the stream's position must end right after the range.
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(block.size(), remaining));
    const std::size_t got = stream.Read(block.data(), want);
    if (got == 0) break;
    crc = Crc32Update(block.data(), got, crc);
    remaining -= got;
  }
  return crc;
}

uint32_t Crc32OfStream(TStream& stream) {
  return ~Crc32StreamUpdate(stream, 0xFFFFFFFFu, -1, 4096);
}

std::string Crc32ToHex(uint32_t crc) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, crc >>= 4) text[static_cast<std::size_t>(i)] = kDigits[crc & 0xF];
  return text;
}

}  // namespace kelvra
