// Throughput of the checksum routines that every split and join runs over all its bytes:
// CRC-32 (carry-less multiply by width, slicing-by-8) and SHA-256 (SHA instructions, portable),
// over a 16 KiB buffer (stays in the first-level caches) and a 1 MiB one (second level).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "KelvraCrc32.h"
#include "KelvraSha256.h"

namespace kelvra {
namespace {

// Each benchmark fills its buffer once before the timed loop, runs one routine over all of it per
// iteration and turns the iteration count into bytes per second. CRC routines arrive as function
// pointers paired with an availability probe, while the SHA-256 routine is chosen through a switch
// that outlives the call, so BM_Sha256 sets it before hashing and resets it afterwards.
std::vector<uint8_t> Data(std::size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    // Takes the top byte because the low bits of such a generator repeat quickly: the lowest byte
    // of x has a period of at most 256.
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

using TCrcUpdate = uint32_t (*)(const void*, std::size_t, uint32_t);

void BM_Crc32(benchmark::State& state, TCrcUpdate update, bool (*available)()) {
  if (!available()) {
    state.SkipWithError("not available on this processor");
    // SkipWithError only marks the run, so the return is what keeps the routine from executing.
    return;
  }
  const std::vector<uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Restarts from the same register value, so iterations do not depend on each other.
    benchmark::DoNotOptimize(update(data.data(), data.size(), 0xFFFFFFFFu));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

bool Always() { return true; }

void BM_Sha256(benchmark::State& state, bool portable) {
  if (!portable && !Sha256ShaExtAvailable()) {
    state.SkipWithError("no SHA instructions on this processor");
    return;
  }
  Sha256ForcePortable(portable);
  const std::vector<uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // Set-up and padding are timed too: 16 KiB is 256 blocks of 64 bytes, and finishing adds one
    // more.
    TSHA256Context ctx;
    Sha256Init(ctx);
    Sha256Update(ctx, data.data(), data.size());
    TSHA256Digest digest;
    Sha256Final(ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  // Later benchmarks in this process must not inherit the forced portable routine.
  Sha256ForcePortable(false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t k16KiB = 16 << 10;
constexpr int64_t k1MiB = 1 << 20;

BENCHMARK_CAPTURE(BM_Crc32, best, &Crc32Update, &Always)->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Crc32, clmul512, &Crc32UpdateClmul512, &Crc32Clmul512Available)
    ->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Crc32, clmul128, &Crc32UpdateClmul128, &Crc32Clmul128Available)
    ->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Crc32, slicing8, &Crc32UpdateSlicing8, &Always)->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Sha256, shaext, false)->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Sha256, portable, true)->Arg(k16KiB)->Arg(k1MiB);

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
