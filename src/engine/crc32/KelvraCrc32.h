// CRC-32 as in zlib and PNG (reflected IEEE 802.3 polynomial 0xEDB88320) over memory blocks and
// streams. The update routines take and return the raw register: callers start it at 0xFFFFFFFF
// and invert the final value; the stored and shown CRC is the inverted value.
//
// The tables and the choice of the fastest update routine (carry-less multiply where the
// processor has it, slicing-by-8 otherwise) are made once, before main, and only read afterwards:
// every routine may run on any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvra {

class TStream;

// Builds the eight tables and chooses the update routine; run at start-up, harmless to repeat.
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

// The portable slicing-by-8 routine and the hardware routine, for tests and benchmarks.
uint32_t Crc32UpdateSlicing8(const void* buffer, std::size_t length, uint32_t crc);
// Requires: Crc32HardwareAvailable().
uint32_t Crc32UpdateClmul(const void* buffer, std::size_t length, uint32_t crc);
bool Crc32HardwareAvailable();
// Tests: make Crc32Update use the slicing-by-8 routine (true) or the best one (false).
void Crc32ForcePortable(bool portable);

}  // namespace kelvra
