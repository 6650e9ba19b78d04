// Segmenter::tick per 100 ms frame over a stream of utterances (2 s of
// speech, 1 s of silence), including the returned event vectors.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "segmenter/segmenter.h"

namespace {

void BM_SegmenterTick(benchmark::State& state) {
  std::vector<bool> pattern(30, false);
  for (int i = 0; i < 20; ++i) pattern[i] = true;
  rev::Segmenter seg;
  uint64_t p = 0;
  size_t i = 0;
  for (auto _ : state) {
    p += 1600;
    auto events = seg.tick(p, pattern[i]);
    benchmark::DoNotOptimize(events.data());
    i = i + 1 == pattern.size() ? 0 : i + 1;
  }
}

// All-silence frames: the idle path that most frames of a session take.
void BM_SegmenterTickIdle(benchmark::State& state) {
  rev::Segmenter seg;
  uint64_t p = 0;
  for (auto _ : state) {
    p += 1600;
    auto events = seg.tick(p, false);
    benchmark::DoNotOptimize(events.data());
  }
}

BENCHMARK(BM_SegmenterTick);
BENCHMARK(BM_SegmenterTickIdle);

}  // namespace
