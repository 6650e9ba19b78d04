#include "agc/agc.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <immintrin.h>

namespace audio {

namespace {

constexpr float kNoiseDoublingS = 10.0f;  // noise estimate may double in 10 s
constexpr float kSpeechFloor = 0.002f;    // a block below this RMS is never speech
constexpr float kNoiseMin = 0.00001f;
constexpr float kPeakCeiling = 0.98f;

struct Levels {
  double sum_squares = 0.0;
  float peak = 0.0f;  // largest |x|, NaN samples ignored
};

// NaN-ignoring min and max, inline (std::fmin/std::fmax are library calls).
float max_of(float a, float b) { return a < b || std::isnan(a) ? b : a; }
float min_of(float a, float b) { return b < a || std::isnan(a) ? b : a; }

float clamp_unit(float v) { return std::clamp(v, -1.0f, 1.0f); }  // NaN stays NaN

// The block kernels come in two builds: SSE2, which every x86-64 has, and
// AVX2, chosen at run time where the processor has it. Both measure the sum
// of squares in 64-bit floating point and the peak in one pass, and ramp in
// a second pass. maxps/minps return their second operand when either is
// NaN, which keeps NaN samples out of the peak and lets them pass the clamp.

void measure_tail(const float* x, size_t i, size_t n, Levels& levels) {
  for (; i < n; ++i) {
    const float v = x[i];
    levels.sum_squares += static_cast<double>(v) * static_cast<double>(v);
    const float a = std::fabs(v);
    levels.peak = a > levels.peak ? a : levels.peak;
  }
}

// g(i) = start + step * (i + 1) from sample i up to the last, which gets
// exactly `end` applied to its original value `last` (the vector loop may
// already have overwritten it).
void ramp_tail(float* x, size_t i, size_t n, float start, float step, float end, float last) {
  const size_t body = n - 1;
  for (; i < body; ++i) x[i] = clamp_unit(x[i] * (start + step * static_cast<float>(i + 1)));
  x[body] = clamp_unit(last * end);
}

Levels measure_sse2(const float* x, size_t n) {
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
  __m128d s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
  __m128 p0 = _mm_setzero_ps(), p1 = _mm_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m128 a = _mm_loadu_ps(x + i);
    const __m128 b = _mm_loadu_ps(x + i + 4);
    const __m128d a_lo = _mm_cvtps_pd(a);
    const __m128d a_hi = _mm_cvtps_pd(_mm_movehl_ps(a, a));
    const __m128d b_lo = _mm_cvtps_pd(b);
    const __m128d b_hi = _mm_cvtps_pd(_mm_movehl_ps(b, b));
    s0 = _mm_add_pd(s0, _mm_mul_pd(a_lo, a_lo));
    s1 = _mm_add_pd(s1, _mm_mul_pd(a_hi, a_hi));
    s2 = _mm_add_pd(s2, _mm_mul_pd(b_lo, b_lo));
    s3 = _mm_add_pd(s3, _mm_mul_pd(b_hi, b_hi));
    p0 = _mm_max_ps(_mm_and_ps(a, abs_mask), p0);
    p1 = _mm_max_ps(_mm_and_ps(b, abs_mask), p1);
  }
  double sums[2];
  float peaks[4];
  _mm_storeu_pd(sums, _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
  _mm_storeu_ps(peaks, _mm_max_ps(p0, p1));
  Levels levels;
  levels.sum_squares = sums[0] + sums[1];
  for (float v : peaks) levels.peak = v > levels.peak ? v : levels.peak;
  measure_tail(x, i, n, levels);
  return levels;
}

void ramp_sse2(float* x, size_t n, float start, float end) {
  const float step = (end - start) / static_cast<float>(n);
  const __m128 lo = _mm_set1_ps(-1.0f);
  const __m128 hi = _mm_set1_ps(1.0f);
  const __m128 v_start = _mm_set1_ps(start);
  const __m128 v_step = _mm_set1_ps(step);
  const __m128 width = _mm_set1_ps(4.0f);
  __m128 k = _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f);  // i + 1 for each lane
  const float last = x[n - 1];
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 g = _mm_add_ps(v_start, _mm_mul_ps(v_step, k));
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(x + i), g);
    _mm_storeu_ps(x + i, _mm_min_ps(hi, _mm_max_ps(lo, v)));
    k = _mm_add_ps(k, width);
  }
  ramp_tail(x, i, n, start, step, end, last);
}

// The products are exact in double, so the fused multiply-add rounds
// exactly as a multiply followed by an add would.
__attribute__((target("avx2,fma"))) Levels measure_avx2(const float* x, size_t n) {
  const __m256 abs_mask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
  __m256d s0 = _mm256_setzero_pd(), s1 = _mm256_setzero_pd();
  __m256d s2 = _mm256_setzero_pd(), s3 = _mm256_setzero_pd();
  __m256 p0 = _mm256_setzero_ps(), p1 = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256 a = _mm256_loadu_ps(x + i);
    const __m256 b = _mm256_loadu_ps(x + i + 8);
    const __m256d a_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(a));
    const __m256d a_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1));
    const __m256d b_lo = _mm256_cvtps_pd(_mm256_castps256_ps128(b));
    const __m256d b_hi = _mm256_cvtps_pd(_mm256_extractf128_ps(b, 1));
    s0 = _mm256_fmadd_pd(a_lo, a_lo, s0);
    s1 = _mm256_fmadd_pd(a_hi, a_hi, s1);
    s2 = _mm256_fmadd_pd(b_lo, b_lo, s2);
    s3 = _mm256_fmadd_pd(b_hi, b_hi, s3);
    p0 = _mm256_max_ps(_mm256_and_ps(a, abs_mask), p0);
    p1 = _mm256_max_ps(_mm256_and_ps(b, abs_mask), p1);
  }
  double sums[4];
  float peaks[8];
  _mm256_storeu_pd(sums, _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3)));
  _mm256_storeu_ps(peaks, _mm256_max_ps(p0, p1));
  Levels levels;
  levels.sum_squares = (sums[0] + sums[1]) + (sums[2] + sums[3]);
  for (float v : peaks) levels.peak = v > levels.peak ? v : levels.peak;
  measure_tail(x, i, n, levels);
  return levels;
}

__attribute__((target("avx2"))) void ramp_avx2(float* x, size_t n, float start, float end) {
  const float step = (end - start) / static_cast<float>(n);
  const __m256 lo = _mm256_set1_ps(-1.0f);
  const __m256 hi = _mm256_set1_ps(1.0f);
  const __m256 v_start = _mm256_set1_ps(start);
  const __m256 v_step = _mm256_set1_ps(step);
  const __m256 width = _mm256_set1_ps(8.0f);
  __m256 k = _mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f);
  const float last = x[n - 1];
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 g = _mm256_add_ps(v_start, _mm256_mul_ps(v_step, k));
    const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(x + i), g);
    _mm256_storeu_ps(x + i, _mm256_min_ps(hi, _mm256_max_ps(lo, v)));
    k = _mm256_add_ps(k, width);
  }
  ramp_tail(x, i, n, start, step, end, last);
}

bool use_avx2() {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

Levels measure(const float* x, size_t n) {
  return use_avx2() ? measure_avx2(x, n) : measure_sse2(x, n);
}

void ramp(float* x, size_t n, float start, float end) {
  if (use_avx2()) {
    ramp_avx2(x, n, start, end);
  } else {
    ramp_sse2(x, n, start, end);
  }
}

}  // namespace

Agc::Agc(uint32_t sample_rate, const AgcConfig& config)
    : config_(config), sample_rate_(sample_rate == 0 ? 1 : sample_rate) {}

void Agc::process(std::span<float> samples) {
  const size_t n = samples.size();
  if (n == 0) return;

  const Levels levels = measure(samples.data(), n);
  const auto rms = static_cast<float>(std::sqrt(levels.sum_squares / static_cast<double>(n)));
  const float dt = static_cast<float>(n) / static_cast<float>(sample_rate_);

  // The noise estimate falls at once to a quieter block and otherwise
  // creeps up slowly, so it follows the quietest recent level.
  float noise;
  if (!noise_) {
    noise = rms;
  } else if (*noise_ > rms) {
    noise = rms;
  } else {
    noise = *noise_ * std::exp2(dt / kNoiseDoublingS);
  }
  noise = max_of(noise, kNoiseMin);
  noise_ = noise;

  const bool speech = rms > max_of(noise * config_.speech_over_noise, kSpeechFloor);
  if (speech) {
    if (!voice_) {
      voice_ = rms;
    } else {
      *voice_ += min_of(dt / config_.voice_smoothing_s, 1.0f) * (rms - *voice_);
    }
  }

  float target = gain_;
  if (voice_) {
    const float v = *voice_;
    if (std::isfinite(v) && v > 0.0f) {
      target = min_of(max_of(config_.target_rms / v, config_.min_gain), config_.max_gain);
    } else {
      target = 1.0f;
    }
  }

  const float tau = target < gain_ ? config_.attack_s : config_.release_s;
  const float alpha = min_of(dt / tau, 1.0f);
  const float next = gain_ + (target - gain_) * alpha;

  // The block's own peak bounds both ends of the ramp, so the gain never
  // drives it past kPeakCeiling; an all-zero block has no limit.
  float start = gain_;
  float end = next;
  if (levels.peak > 0.0f) {
    const float limit = kPeakCeiling / levels.peak;
    start = min_of(start, limit);
    end = min_of(end, limit);
  }

  ramp(samples.data(), n, start, end);
  gain_ = end;
}

}  // namespace audio
