// SHA-256 (FIPS 180-4) through one streaming interface. The block routine is chosen once at
// start-up, the first of these that CPUID reports the processor can run and that gives the known
// answers: the processor's SHA instructions (SSSE3, SSE4.1 and SHA), a vector message schedule
// with AVX2 (AVX2, BMI1, BMI2 and the registers enabled by the system), the same with SSSE3, and
// the portable routine. All give the same digest.
//
// A context is a plain value owned by its caller: it may be copied mid-stream and both copies
// continued (the split engine does this to finish a piece's hash over a rewritten trailer).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra {

struct TSHA256Context {
  uint32_t state[8];
  uint8_t buffer[64];
  int32_t bufferedCount;  // 0 to 63 between calls
  uint64_t totalBytes;    // bytes passed to Sha256Update since Sha256Init
};

using TSHA256Digest = std::array<uint8_t, 32>;

void Sha256Init(TSHA256Context& ctx);
void Sha256Update(TSHA256Context& ctx, const void* data, uint64_t length);
// Writes the digest and wipes the context.
void Sha256Final(TSHA256Context& ctx, TSHA256Digest& digest);
// 64 lowercase hexadecimal characters.
std::string Sha256DigestToHex(const TSHA256Digest& digest);

// ---- Block routines ----
// Compresses count consecutive 64-byte blocks into state with the chosen routine. Blocks need no
// alignment.
void Sha256Compress(uint32_t state[8], const uint8_t* blocks, std::size_t count);
void Sha256CompressPortable(uint32_t state[8], const uint8_t* block);
// Requires: Sha256RoutineAvailable() of the routine.
void Sha256CompressShaExt(uint32_t state[8], const uint8_t* blocks, std::size_t count);
void Sha256CompressAvx2(uint32_t state[8], const uint8_t* blocks, std::size_t count);
void Sha256CompressSsse3(uint32_t state[8], const uint8_t* blocks, std::size_t count);

// From the fastest down; the start-up choice is the first available.
enum class TSha256Routine : uint8_t { kShaExtensions, kAvx2, kSsse3, kPortable };
inline constexpr TSha256Routine kSha256Routines[] = {
    TSha256Routine::kShaExtensions, TSha256Routine::kAvx2, TSha256Routine::kSsse3,
    TSha256Routine::kPortable};

// Whether this processor runs the routine and it gave the known answers (the portable one always).
bool Sha256RoutineAvailable(TSha256Routine routine);
TSha256Routine Sha256ActiveRoutine();
// "SHA instructions", "AVX2", "SSSE3" or "portable", for traces and benchmark labels.
const char* Sha256RoutineName(TSha256Routine routine);
// Tests and benchmarks, while nothing else hashes: use this routine from now on (false, and no
// change, when it is not available), or go back to the start-up choice.
bool Sha256ForceRoutine(TSha256Routine routine);
void Sha256UseStartUpRoutine();

bool Sha256ShaExtAvailable();
// Whether Sha256Compress uses the SHA instructions.
bool Sha256UsesShaExtensions();
// Tests: force the portable routine (true) or restore the start-up choice (false).
void Sha256ForcePortable(bool portable);

// Convenience for whole buffers.
TSHA256Digest Sha256OfBuffer(const void* data, std::size_t length);

}  // namespace kelvra
