/*
 * Measures single audio frames: loudness as a root mean square, and a speech probability taken
 * from the newest detector outputs.
 */
#include "runtime/frame_measures.h"

#include <cmath>

namespace rev {

float frame_rms(std::span<const float> frame) {
  if (frame.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : frame) sum += s * s;
  return std::sqrt(sum / static_cast<float>(frame.size()));
}

float newest_speech_probability(std::span<const float> probs) {
  // Two probabilities give a take of 2, since last(3) on them would be out of range.
  const size_t take = probs.size() < 3 ? probs.size() : 3;
  float best = 0.0f;
  for (float p : probs.last(take)) {
    if (!std::isnan(p) && p > best) best = p;
  }
  return best;
}

}  // namespace rev
