// SHA-256 (FIPS 180-4) through one streaming interface. The block routine is chosen once at
// start-up: the processor's SHA instructions when CPUID reports SSSE3, SSE4.1 and SHA, else the
// portable routine; both give the same digest.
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

// Compresses count consecutive 64-byte blocks into state with the chosen routine.
void Sha256Compress(uint32_t state[8], const uint8_t* blocks, std::size_t count);
void Sha256CompressPortable(uint32_t state[8], const uint8_t* block);
// Requires: Sha256ShaExtAvailable().
void Sha256CompressShaExt(uint32_t state[8], const uint8_t* blocks, std::size_t count);
bool Sha256ShaExtAvailable();
// Whether Sha256Compress uses the SHA instructions.
bool Sha256UsesShaExtensions();
// Tests: force the portable routine (true) or restore the start-up choice (false).
void Sha256ForcePortable(bool portable);

// Convenience for whole buffers.
TSHA256Digest Sha256OfBuffer(const void* data, std::size_t length);

}  // namespace kelvra
