// Measures of an analysis frame: its level and its speech probability.
#ifndef REV_RUNTIME_FRAME_MEASURES_H_
#define REV_RUNTIME_FRAME_MEASURES_H_

#include <span>

namespace rev {

// Root mean square of the frame, the squares summed in 32-bit floats in
// sample order; 0 for an empty frame.
float frame_rms(std::span<const float> frame);

// The frame's speech probability from a VAD run over the window ending with
// it: the largest of 0 and the run's last three probabilities (fewer when
// the run gave fewer), NaN skipped.
float newest_speech_probability(std::span<const float> probs);

}  // namespace rev

#endif  // REV_RUNTIME_FRAME_MEASURES_H_
