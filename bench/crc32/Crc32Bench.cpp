// Our CRC-32 routines against libdeflate's (its carry-less-multiply routine, chosen by the library
// at run time) over the same buffer: 16 KiB (first-level cache) and 1 MiB (second level).
//
// Each benchmark times ours and the library's in alternation, a short batch of each per round, so
// both see the same clock speed and the same neighbours on a shared machine. The reported time is
// ours; the counters give both throughputs and the ratio ours / library (goal: at least 0.8).
// Run pinned to one core, e.g. `taskset -c 2 crc32_bench --benchmark_repetitions=5`.
#include <libdeflate.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "KelvraCrc32.h"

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

using TCrcUpdate = uint32_t (*)(const void*, std::size_t, uint32_t);
using TClock = std::chrono::steady_clock;

// The library's update takes and returns the finished CRC; ours the raw register.
uint32_t LibdeflateUpdate(const void* data, std::size_t n, uint32_t crc) {
  return ~libdeflate_crc32(~crc, data, n);
}

// Runs `update` over the buffer `times` times and returns the seconds it took.
double TimeBatch(TCrcUpdate update, const std::vector<uint8_t>& data, int times) {
  const auto start = TClock::now();
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < times; ++i) {
    crc = update(data.data(), data.size(), crc);
    benchmark::DoNotOptimize(crc);
  }
  return std::chrono::duration<double>(TClock::now() - start).count();
}

void BM_Crc32VsLibdeflate(benchmark::State& state, TCrcUpdate ours, bool (*available)()) {
  if (!available()) {
    state.SkipWithError("not available on this processor");
    return;
  }
  const std::vector<uint8_t> data = Data(static_cast<std::size_t>(state.range(0)));
  if (ours(data.data(), data.size(), 0xFFFFFFFFu) !=
      LibdeflateUpdate(data.data(), data.size(), 0xFFFFFFFFu)) {
    state.SkipWithError("results differ from the library's");
    return;
  }
  // About 64 KiB..1 MiB per batch: long enough to time, short enough to alternate often.
  const int batch = state.range(0) >= (1 << 20) ? 1 : static_cast<int>((1 << 20) / state.range(0));
  double oursSeconds = 0;
  double theirsSeconds = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    // Which runs first changes every round, so neither gains from going first.
    double t = 0;
    if (oursFirst) {
      t = TimeBatch(ours, data, batch);
      theirsSeconds += TimeBatch(&LibdeflateUpdate, data, batch);
    } else {
      theirsSeconds += TimeBatch(&LibdeflateUpdate, data, batch);
      t = TimeBatch(ours, data, batch);
    }
    oursFirst = !oursFirst;
    oursSeconds += t;
    state.SetIterationTime(t);
  }
  const double bytes =
      static_cast<double>(state.iterations()) * batch * static_cast<double>(state.range(0));
  state.counters["ours_GBps"] = bytes / oursSeconds / 1e9;
  state.counters["libdeflate_GBps"] = bytes / theirsSeconds / 1e9;
  state.counters["ratio"] = theirsSeconds / oursSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

bool Always() { return true; }

constexpr int64_t k16KiB = 16 << 10;
constexpr int64_t k1MiB = 1 << 20;

BENCHMARK_CAPTURE(BM_Crc32VsLibdeflate, best, &Crc32Update, &Always)
    ->Arg(k16KiB)->Arg(k1MiB)->UseManualTime();
BENCHMARK_CAPTURE(BM_Crc32VsLibdeflate, clmul512, &Crc32UpdateClmul512, &Crc32Clmul512Available)
    ->Arg(k16KiB)->Arg(k1MiB)->UseManualTime();
BENCHMARK_CAPTURE(BM_Crc32VsLibdeflate, clmul256, &Crc32UpdateClmul256, &Crc32Clmul256Available)
    ->Arg(k16KiB)->Arg(k1MiB)->UseManualTime();
BENCHMARK_CAPTURE(BM_Crc32VsLibdeflate, clmul128, &Crc32UpdateClmul128, &Crc32Clmul128Available)
    ->Arg(k16KiB)->Arg(k1MiB)->UseManualTime();
BENCHMARK_CAPTURE(BM_Crc32VsLibdeflate, slicing8, &Crc32UpdateSlicing8, &Always)
    ->Arg(k16KiB)->Arg(k1MiB)->UseManualTime();

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
