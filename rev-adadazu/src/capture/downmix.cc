/*
 * Converts interleaved samples to floats and averages each frame into one mono sample.
 */
#include "capture/downmix.h"

#include <algorithm>
#include <cmath>

namespace rev {

float sample_to_float(float v) { return std::isfinite(v) ? v : 0.0f; }
float sample_to_float(int32_t v) { return static_cast<float>(v) * 0x1p-31f; }
float sample_to_float(int16_t v) { return static_cast<float>(v) * 0x1p-15f; }
// Widened to signed before the shift to the midpoint: 0 gives -1.0, 32768 gives 0.0.
float sample_to_float(uint16_t v) { return static_cast<float>(static_cast<int32_t>(v) - 32768) * 0x1p-15f; }

template <typename T>
std::vector<float> downmix(std::span<const T> interleaved, unsigned channels) {
  // A width of 0 would divide by zero below and keep the loop from advancing.
  const size_t width = std::max(channels, 1u);
  std::vector<float> mono;
  mono.reserve((interleaved.size() + width - 1) / width);
  for (size_t start = 0; start < interleaved.size(); start += width) {
    // Five samples in two channels make three frames; the last holds one sample and is divided by
    // 1, not 2.
    const size_t n = std::min(width, interleaved.size() - start);
    float sum = 0.0f;
    for (size_t k = 0; k < n; ++k) sum += sample_to_float(interleaved[start + k]);
    mono.push_back(sum / static_cast<float>(n));
  }
  return mono;
}

template std::vector<float> downmix(std::span<const float>, unsigned);
template std::vector<float> downmix(std::span<const int32_t>, unsigned);
template std::vector<float> downmix(std::span<const int16_t>, unsigned);
template std::vector<float> downmix(std::span<const uint16_t>, unsigned);

}  // namespace rev
