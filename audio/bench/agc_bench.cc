// Agc::process on capture-sized blocks, next to a plain copy of the same
// block measured in the same run. Counters: ns_per_sample, and x_copy (time
// of process over time of the copy, for the same block size).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "agc/agc.h"

namespace {

std::map<int64_t, double> copy_ns;  // block size -> ns per copy

std::vector<float> speech_like(size_t n) {
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = 0.1f * std::sin(0.05f * static_cast<float>(i)) + noise(rng);
  }
  return x;
}

double elapsed_ns(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CopyBlock(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto src = speech_like(n);
  std::vector<float> dst(n);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::copy(src.begin(), src.end(), dst.begin());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  const double per_call = elapsed_ns(t0) / static_cast<double>(state.iterations());
  copy_ns[state.range(0)] = per_call;
  state.counters["ns_per_sample"] = per_call / static_cast<double>(n);
}

void BM_AgcProcess(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  auto block = speech_like(n);
  audio::Agc agc(16000, audio::AgcConfig());
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    agc.process(block);  // in place: the block settles at the target level
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  const double per_call = elapsed_ns(t0) / static_cast<double>(state.iterations());
  state.counters["ns_per_sample"] = per_call / static_cast<double>(n);
  const auto copy = copy_ns.find(state.range(0));
  if (copy != copy_ns.end() && copy->second > 0.0) {
    state.counters["x_copy"] = per_call / copy->second;
  }
}

// Copies first, so each process run finds its copy figure.
BENCHMARK(BM_CopyBlock)->Arg(320)->Arg(4096);
BENCHMARK(BM_AgcProcess)->Arg(320)->Arg(4096);

}  // namespace
