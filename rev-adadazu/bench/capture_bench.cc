// The capture thread's work for one second of 48 kHz stereo 16-bit audio
// delivered in 10 ms buffers: down-mix (as the device callback does, one new
// buffer each), conversion to 16 kHz, gain control, gain store and bus push.
// Measured next to the rate converter alone on the same (mono) data in the
// same run. Counters: cpu_us_per_audio_s, realtime_percent (the CPU share of
// one core that live capture costs) and x_soxr (capture path over the
// converter alone).
#include <time.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>
#include <soxr.h>

#include "agc/agc.h"
#include "ring/audio_bus.h"
#include "capture/downmix.h"
#include "capture/to_sixteen_k.h"

namespace {

constexpr unsigned kRate = 48000;
constexpr unsigned kChannels = 2;
constexpr size_t kPeriod = 480;

double soxr_us_per_second = 0;  // set by BM_SoxrAlone, which runs first

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

// One second of speech-like stereo: a wobbling tone over noise, syllable
// envelope, the right channel a little quieter.
std::vector<int16_t> stereo_second() {
  std::mt19937 rng(11);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<int16_t> x(kRate * kChannels);
  for (size_t i = 0; i < kRate; ++i) {
    const double t = double(i) / kRate;
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    const double v = 0.2 * env * std::sin(2 * M_PI * (180 + 40 * std::sin(2 * M_PI * 3 * t)) * t) +
                     noise(rng);
    x[2 * i] = static_cast<int16_t>(std::lround(v * 32767));
    x[2 * i + 1] = static_cast<int16_t>(std::lround(0.8 * v * 32767));
  }
  return x;
}

void BM_SoxrAlone(benchmark::State& state) {
  const std::vector<int16_t> stereo = stereo_second();
  const std::vector<float> mono = rev::downmix<int16_t>(stereo, kChannels);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  runtime.log2_large_dft_size = 10;  // as the capture path's converter
  soxr_t soxr = soxr_create(kRate, 16000, 1, nullptr, &io, &quality, &runtime);
  std::vector<float> out(2048);
  const double cpu0 = thread_cpu_us();
  for (auto _ : state) {
    for (size_t at = 0; at + 1024 <= mono.size(); at += 1024) {
      size_t in_done = 0, out_done = 0;
      soxr_process(soxr, mono.data() + at, 1024, &in_done, out.data(), out.size(), &out_done);
      benchmark::DoNotOptimize(out.data());
    }
  }
  soxr_us_per_second = (thread_cpu_us() - cpu0) / static_cast<double>(state.iterations());
  state.counters["cpu_us_per_audio_s"] = soxr_us_per_second;
  soxr_delete(soxr);
}
BENCHMARK(BM_SoxrAlone)->Unit(benchmark::kMicrosecond);

void BM_CapturePath(benchmark::State& state) {
  const std::vector<int16_t> stereo = stereo_second();
  rev::ToSixteenK stage = rev::ToSixteenK::create(kRate).value();
  audio::Agc agc(16000, audio::AgcConfig{});
  std::shared_ptr<rev::AudioBus> bus = rev::AudioBus::create(rev::AudioBus::kSessionSeconds);
  std::vector<float> block;
  block.reserve(4096);
  const double cpu0 = thread_cpu_us();
  for (auto _ : state) {
    for (size_t at = 0; at < stereo.size(); at += kPeriod * kChannels) {
      const std::vector<float> mono = rev::downmix<int16_t>(
          std::span<const int16_t>(stereo.data() + at, kPeriod * kChannels), kChannels);
      block.clear();
      stage.process(mono, block);
      agc.process(block);
      bus->store_gain(agc.gain());
      bus->push(block);
    }
  }
  const double us = (thread_cpu_us() - cpu0) / static_cast<double>(state.iterations());
  state.counters["cpu_us_per_audio_s"] = us;
  state.counters["realtime_percent"] = us / 1e4;
  if (soxr_us_per_second > 0) state.counters["x_soxr"] = us / soxr_us_per_second;
}
BENCHMARK(BM_CapturePath)->Unit(benchmark::kMicrosecond);

}  // namespace
