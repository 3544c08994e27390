// Carry-less-multiply folding for the module's CRC-32, kept apart from the public header: the
// constants are derived here from the polynomial at compile time (no magic numbers to mistype),
// and the fold routines are the raw kernels that KelvraCrc32.cpp wraps and chooses between.
//
// Bit order: the CRC is the reflected one, so the first byte's lowest bit is the message's
// highest power of x. Folding a 128-bit block A onto a block B that starts n bits later replaces
// A by (A's first eight bytes) * (x^(n+32) mod P) + (its last eight) * (x^(n-32) mod P); the
// constants are stored bit-reflected and shifted left once, because the carry-less product of two
// reflected values comes out one bit short of the reflected product.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvra {

// The generator polynomial without its x^32 term, most significant bit first (0xEDB88320
// reflected).
constexpr uint32_t kCrc32PolyNormal = 0x04C11DB7;

// x^n mod P, most significant bit first.
constexpr uint32_t Crc32XPowModP(unsigned n) {
  uint32_t r = 1;
  for (unsigned i = 0; i < n; ++i) {
    const bool carry = (r & 0x80000000u) != 0;
    r <<= 1;
    if (carry) r ^= kCrc32PolyNormal;
  }
  return r;
}

constexpr uint64_t Crc32Reflect(uint64_t v, unsigned bits) {
  uint64_t r = 0;
  for (unsigned i = 0; i < bits; ++i) {
    if ((v >> i) & 1) r |= uint64_t{1} << (bits - 1 - i);
  }
  return r;
}

// The constant that multiplies a 64-bit half when folding: x^n mod P, reflected, shifted once.
constexpr uint64_t Crc32FoldConstant(unsigned n) { return Crc32Reflect(Crc32XPowModP(n), 32) << 1; }

// The full 33-bit polynomial, reflected (used by the Barrett reduction).
constexpr uint64_t Crc32PolyReflected33() {
  return Crc32Reflect((uint64_t{1} << 32) | kCrc32PolyNormal, 33);
}

// Barrett's constant: floor(x^64 / P), 33 bits, reflected.
constexpr uint64_t Crc32BarrettMu() {
  const uint64_t p = (uint64_t{1} << 32) | kCrc32PolyNormal;
  // Long division of x^64 by P; the 65-bit dividend is kept as a running 33-bit remainder.
  uint64_t quotient = 0;
  uint64_t rem = 0;
  for (int bit = 64; bit >= 0; --bit) {
    rem = (rem << 1) | (bit == 64 ? 1u : 0u);
    quotient <<= 1;
    if (rem & (uint64_t{1} << 32)) {
      rem ^= p;
      quotient |= 1;
    }
  }
  return Crc32Reflect(quotient, 33);
}

// The raw kernels; the register is the raw one (no inversion). Any length from the minimum on,
// the partial last block included.
// Requires: length at least 16 (128-bit), 128 (256-bit) or 256 (512-bit); the processor has the
// instructions (checked by the caller).
uint32_t Crc32Fold128(const uint8_t* data, std::size_t length, uint32_t crc);
uint32_t Crc32Fold256(const uint8_t* data, std::size_t length, uint32_t crc);
uint32_t Crc32Fold512(const uint8_t* data, std::size_t length, uint32_t crc);

}  // namespace kelvra
