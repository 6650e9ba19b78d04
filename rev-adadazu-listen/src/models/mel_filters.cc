/*
 * Builds the filterbank by spacing band edges evenly on the mel scale, turning them back into Hz
 * and sampling one triangle per band at the FFT's bin frequencies. hz_to_mel and mel_to_hz must
 * stay exact inverses, with both branches meeting at 1 kHz.
 */
#include "models/mel_filters.h"

#include <algorithm>
#include <cmath>

namespace rev::models {

namespace {

constexpr double kLinearStep = 200.0 / 3;  // Hz per mel below 1 kHz
constexpr double kLogStartHz = 1000.0;
// Comes to 15 mel.
constexpr double kLogStartMel = kLogStartHz / kLinearStep;

// 27 mel steps above 1 kHz multiply the frequency by 6.4, so mel 42 is 6400 Hz.
double log_step() { return std::log(6.4) / 27.0; }

double hz_to_mel(double hz) {
  if (hz >= kLogStartHz) return kLogStartMel + std::log(hz / kLogStartHz) / log_step();
  return hz / kLinearStep;
}

double mel_to_hz(double mel) {
  if (mel >= kLogStartMel) return kLogStartHz * std::exp(log_step() * (mel - kLogStartMel));
  return kLinearStep * mel;
}

}  // namespace

std::vector<float> slaney_mel_filters(int n_mels, int sample_rate, int n_fft) {
  const int n_bins = n_fft / 2 + 1;
  // Band edges: n_mels + 2 points evenly spaced in mel, the last exactly at
  // the top.
  const double top_mel = hz_to_mel(sample_rate / 2.0);
  const double mel_step = top_mel / (n_mels + 1);
  std::vector<double> edge_hz(n_mels + 2);
  for (int i = 0; i < n_mels + 2; ++i) edge_hz[i] = mel_to_hz(i == n_mels + 1 ? top_mel : i * mel_step);

  // 16000 Hz and 400 points give bins 40 Hz apart, 201 of them up to 8000 Hz.
  const double bin_hz = 1.0 / (n_fft * (1.0 / sample_rate));
  std::vector<float> weights(static_cast<size_t>(n_mels) * n_bins);
  for (int m = 0; m < n_mels; ++m) {
    const double rise = edge_hz[m + 1] - edge_hz[m];
    const double fall = edge_hz[m + 2] - edge_hz[m + 1];
    // A triangle of height 1 has half its base as area, so 2 / base scales it to 1.
    const double area_scale = 2.0 / (edge_hz[m + 2] - edge_hz[m]);
    for (int k = 0; k < n_bins; ++k) {
      const double hz = k * bin_hz;
      // One line climbs from 0 to 1 up to the middle edge, the other falls back to 0. The smaller
      // of the two is the triangle, and it is negative outside the band, hence the clamp to 0.
      const double lower = -(edge_hz[m] - hz) / rise;
      const double upper = (edge_hz[m + 2] - hz) / fall;
      // Stored as float, then scaled: the reference rounds twice.
      const float triangle = static_cast<float>(std::max(0.0, std::min(lower, upper)));
      weights[static_cast<size_t>(m) * n_bins + k] = static_cast<float>(triangle * area_scale);
    }
  }
  return weights;
}

}  // namespace rev::models
