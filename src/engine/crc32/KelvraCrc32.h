// CRC-32 as in zlib and PNG (reflected IEEE 802.3 polynomial 0xEDB88320) over memory blocks and
// streams. The update routines take and return the raw register: callers start it at 0xFFFFFFFF
// and invert the final value; the stored and shown CRC is the inverted value.
//
// The tables and the choice of the fastest update routine (the widest carry-less multiply the
// processor has, slicing-by-8 without one) are made once, before main, and only read afterwards:
// every routine may run on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra {

class TStream;

// Chooses the update routine (CPUID, then a known answer); run before main, harmless to repeat.
// The eight tables need no building at run time: the compiler builds them.
void Crc32Init();
// Update over a block with the fastest routine; no pre- or post-inversion.
uint32_t Crc32Update(const void* buffer, std::size_t length, uint32_t crc);
// The same, byte at a time (tails).
uint32_t Crc32UpdateBytes(const void* buffer, std::size_t length, uint32_t crc);
// The same update, register first.
inline uint32_t Crc32Continue(uint32_t crc, const void* buffer, std::size_t length) {
  return Crc32Update(buffer, length, crc);
}
// Complete CRC of one block: start 0xFFFFFFFF, update, invert.
uint32_t Crc32OfBuffer(const void* buffer, std::size_t length);
// Update over count bytes of the stream from its position (a negative count: to its end), read in
// blocks of the given size. Never reads past the counted range.
uint32_t Crc32StreamUpdate(TStream& stream, uint32_t crc, int64_t count, std::size_t blockSize);
// Complete CRC of the stream from its position to its end.
uint32_t Crc32OfStream(TStream& stream);
// Eight uppercase hexadecimal digits.
std::string Crc32ToHex(uint32_t crc);

// The portable slicing-by-8 routine and the hardware routines, for tests and benchmarks.
uint32_t Crc32UpdateSlicing8(const void* buffer, std::size_t length, uint32_t crc);
// The widest carry-less-multiply routine this processor runs.
// Requires: Crc32HardwareAvailable().
uint32_t Crc32UpdateClmul(const void* buffer, std::size_t length, uint32_t crc);
// True when the processor has carry-less multiply and the routine gave the known answer.
bool Crc32HardwareAvailable();
// The hardware routines by width, so that each can be checked on a processor that has several:
// 128-bit folding (PCLMULQDQ), 256-bit (VPCLMULQDQ with AVX2) and 512-bit (VPCLMULQDQ with
// AVX-512). Each hands short blocks to the next narrower one.
// Requires: the matching Crc32Clmul...Available().
uint32_t Crc32UpdateClmul128(const void* buffer, std::size_t length, uint32_t crc);
uint32_t Crc32UpdateClmul256(const void* buffer, std::size_t length, uint32_t crc);
uint32_t Crc32UpdateClmul512(const void* buffer, std::size_t length, uint32_t crc);
bool Crc32Clmul128Available();
bool Crc32Clmul256Available();
bool Crc32Clmul512Available();

// The update routines Crc32Update can be made to use, narrowest first.
enum class TCrc32Routine { Slicing8, Clmul128, Clmul256, Clmul512 };
// Tests: make Crc32Update use the given routine. False, and nothing changed, when this processor
// cannot run it. Crc32ForcePortable(false) returns to the best one.
bool Crc32ForceRoutine(TCrc32Routine routine);
// Tests: make Crc32Update use the slicing-by-8 routine (true) or the best one (false).
void Crc32ForcePortable(bool portable);

}  // namespace kelvra
