// Voice-activity detection: speech probabilities from a loaded VAD model.
#ifndef REV_ENGINE_VAD_H_
#define REV_ENGINE_VAD_H_

#include <cstddef>
#include <span>

#include "engine/vad_model.h"

namespace rev {

// Runs a voice-activity model over audio. Move-only; used by one thread at
// a time. Samples are 16 kHz mono floats.
class Vad {
 public:
  // The model's window: a run needs at least this many samples.
  static constexpr size_t kWindowSamples = 512;

  // Takes the model (may be empty: every run then gives nothing).
  explicit Vad(VadModel model) noexcept;

  // One run over all of `samples`, starting afresh: the speech probability
  // of each of its windows, in order. Valid until the next run. Empty when
  // the model is empty, `samples` is shorter than one window, or the run
  // fails.
  std::span<const float> speech_probabilities(std::span<const float> samples);

 private:
  VadModel model_;
};

}  // namespace rev

#endif  // REV_ENGINE_VAD_H_
