/*
 * Works out in integer nanoseconds how much of a new stream's first buffer the old one covered,
 * and tests buffers for pure zeros.
 */
#include "capture/handover.h"

#include <algorithm>

namespace rev {

size_t heard_already(std::chrono::steady_clock::time_point old_end,
                     std::chrono::steady_clock::time_point arrived, size_t samples,
                     uint32_t rate) {
  if (rate == 0 || samples == 0) return 0;
  using std::chrono::nanoseconds;
  const int64_t length_ns = static_cast<int64_t>(samples) * 1000000000 / rate;
  const int64_t overlap_ns =
      std::chrono::duration_cast<nanoseconds>(old_end - arrived).count() + length_ns;
  if (overlap_ns <= 0) return 0;
  // Rounds to the nearest sample: 1600 samples at 16000 Hz last 100 ms; arriving 60 ms after
  // old_end, they overlap it by 40 ms, or 640 samples.
  const int64_t overlap = (overlap_ns * rate + 500000000) / 1000000000;
  return static_cast<size_t>(std::min<int64_t>(overlap, static_cast<int64_t>(samples)));
}

bool is_digital_silence(std::span<const float> samples) {
  return std::all_of(samples.begin(), samples.end(), [](float x) { return x == 0.0f; });
}

}  // namespace rev
