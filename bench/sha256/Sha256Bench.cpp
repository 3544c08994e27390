// Throughput of each SHA-256 block routine through the streaming interface (init, one update,
// final), over a 16 KiB buffer, the size openssl's speed test uses, and a 1 MiB one. MB/s counts
// 10^6 bytes, as openssl does; bytes_per_second counts 2^20.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "KelvraSha256.h"

namespace kelvra {
namespace {

std::vector<uint8_t> Data(std::size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

void BM_Sha256(benchmark::State& state, TSha256Routine routine) {
  if (!Sha256ForceRoutine(routine)) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const std::vector<uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    TSHA256Context ctx;
    Sha256Init(ctx);
    Sha256Update(ctx, data.data(), data.size());
    TSHA256Digest digest;
    Sha256Final(ctx, digest);
    benchmark::DoNotOptimize(digest);
  }
  Sha256UseStartUpRoutine();
  const auto bytes = static_cast<double>(state.iterations()) * static_cast<double>(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

constexpr int64_t k16KiB = 16 << 10;
constexpr int64_t k1MiB = 1 << 20;

BENCHMARK_CAPTURE(BM_Sha256, shaext, TSha256Routine::kShaExtensions)->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Sha256, avx2, TSha256Routine::kAvx2)->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Sha256, ssse3, TSha256Routine::kSsse3)->Arg(k16KiB)->Arg(k1MiB);
BENCHMARK_CAPTURE(BM_Sha256, portable, TSha256Routine::kPortable)->Arg(k16KiB)->Arg(k1MiB);

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
