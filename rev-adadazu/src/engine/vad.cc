/*
 * Runs voice detection over a block of samples, answering with an empty span when it cannot.
 */
#include "engine/vad.h"

#include <whisper.h>

#include <utility>

namespace rev {

Vad::Vad(VadModel model) noexcept : model_(std::move(model)) {}

std::span<const float> Vad::speech_probabilities(std::span<const float> samples) {
  whisper_vad_context* ctx = model_.get();
  if (ctx == nullptr || samples.size() < kWindowSamples) return {};
  if (!whisper_vad_detect_speech(ctx, samples.data(), static_cast<int>(samples.size()))) {
    return {};
  }
  const int n = whisper_vad_n_probs(ctx);
  const float* probs = whisper_vad_probs(ctx);
  if (n <= 0 || probs == nullptr) return {};
  // Points into the context's own buffer, so use or copy it before the next detection.
  return std::span<const float>(probs, static_cast<size_t>(n));
}

}  // namespace rev
