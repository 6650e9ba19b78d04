// Calibrator::feed per 100 ms frame: calibrated (the steady state of a
// session) and calibrating (a fresh calibrator fed up to its publication at
// the time limit, the longest calibration, reported per frame).
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "noise_floor/calibrator.h"

namespace {

struct Frame {
  float rms;
  float vad;
};

std::vector<Frame> frames(size_t n) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> level(0.002f, 0.02f);
  std::uniform_real_distribution<float> prob(0.0f, 1.0f);
  std::vector<Frame> out(n);
  for (Frame& f : out) f = {level(rng), prob(rng)};
  return out;
}

void BM_CalibratorFeedCalibrated(benchmark::State& state) {
  const auto input = frames(4096);
  audio::Calibrator c(100);
  for (int i = 0; i < 17; ++i) c.feed(0.005f, 0.0f, false);
  size_t i = 0;
  for (auto _ : state) {
    const Frame& f = input[i++ & 4095];
    benchmark::DoNotOptimize(c.feed(f.rms, f.vad, false));
    benchmark::DoNotOptimize(c.is_speech(f.rms, f.vad));
  }
}

void BM_CalibratorFeedCalibrating(benchmark::State& state) {
  const auto input = frames(102);
  for (auto _ : state) {
    audio::Calibrator c(100);
    for (const Frame& f : input) benchmark::DoNotOptimize(c.feed(f.rms, 0.5f, false));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 102);
  state.counters["ns_per_frame"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 102,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CalibratorFeedCalibrated);
BENCHMARK(BM_CalibratorFeedCalibrating);

}  // namespace
