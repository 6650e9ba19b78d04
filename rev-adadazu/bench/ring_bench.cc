// Cost of the ring operations on the live path: a capture block pushed, and
// the analyser's frame and window copies, on a 40-second ring.

#include <benchmark/benchmark.h>

#include <vector>

#include "ring/ring.h"

namespace {

constexpr size_t kCapacity = 40 * 16000;

void BM_Push(benchmark::State& state) {
  rev::Ring ring(kCapacity);
  const std::vector<float> block(static_cast<size_t>(state.range(0)), 0.5f);
  for (auto _ : state) {
    ring.push(block);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Push)->Arg(160)->Arg(1600)->Arg(16000);

void BM_Slice(benchmark::State& state) {
  rev::Ring ring(kCapacity);
  const std::vector<float> block(kCapacity + 12345, 0.5f);  // head off the buffer's start
  ring.push(block);
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    auto slice = ring.slice(ring.written() - n, ring.written());
    benchmark::DoNotOptimize(slice);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Slice)->Arg(1600)->Arg(16384)->Arg(kCapacity);

}  // namespace
