// Audio helpers for capture tests: the WAV fixtures as samples, raw source
// files for test microphones, and level envelopes.
#ifndef REV_TESTS_SUPPORT_TEST_AUDIO_H_
#define REV_TESTS_SUPPORT_TEST_AUDIO_H_

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace rev::testing {

// The samples of a 16-bit PCM mono WAV file, as floats in full-scale units.
inline std::vector<float> read_wav_mono16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) {
    throw std::runtime_error("not a WAV file: " + path);
  }
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      const size_t n = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      std::vector<float> out(n);
      for (size_t i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        out[i] = static_cast<float>(s) / 32768.0f;
      }
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("no data chunk: " + path);
}

// Rate conversion for building test signals (not the code under test's).
inline std::vector<float> convert_rate(std::span<const float> in, double from, double to) {
  std::vector<float> out(static_cast<size_t>(std::ceil(in.size() * to / from)) + 16);
  size_t done = 0;
  const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
  soxr_oneshot(from, to, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, nullptr,
               &q, nullptr);
  out.resize(done);
  return out;
}

// Interleaved signed 16-bit frames with the mono signal in every channel.
inline std::vector<int16_t> to_s16_frames(std::span<const float> mono, unsigned channels) {
  std::vector<int16_t> out;
  out.reserve(mono.size() * channels);
  for (float v : mono) {
    const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f));
    for (unsigned c = 0; c < channels; ++c) out.push_back(s);
  }
  return out;
}

template <typename T>
void write_raw(const std::string& path, const std::vector<T>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()),
            static_cast<std::streamsize>(samples.size() * sizeof(T)));
}

// RMS of consecutive frames of `frame` samples, in dB (floored at -100).
inline std::vector<double> rms_envelope_db(std::span<const float> x, size_t frame) {
  std::vector<double> env;
  for (size_t at = 0; at + frame <= x.size(); at += frame) {
    double sum = 0;
    for (size_t i = at; i < at + frame; ++i) sum += double(x[i]) * x[i];
    env.push_back(std::max(-100.0, 10.0 * std::log10(sum / frame + 1e-30)));
  }
  return env;
}

// Pearson correlation of the common length of two sequences.
inline double correlation(std::span<const double> a, std::span<const double> b) {
  const size_t n = std::min(a.size(), b.size());
  if (n < 2) return 0;
  const double ma = std::accumulate(a.begin(), a.begin() + n, 0.0) / n;
  const double mb = std::accumulate(b.begin(), b.begin() + n, 0.0) / n;
  double sab = 0, saa = 0, sbb = 0;
  for (size_t i = 0; i < n; ++i) {
    sab += (a[i] - ma) * (b[i] - mb);
    saa += (a[i] - ma) * (a[i] - ma);
    sbb += (b[i] - mb) * (b[i] - mb);
  }
  return sab / std::sqrt(saa * sbb);
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_TEST_AUDIO_H_
