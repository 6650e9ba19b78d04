// The language an utterance is decoded in, detected and cached per utterance.
#ifndef REV_RUNTIME_LANGUAGE_CHOICE_H_
#define REV_RUNTIME_LANGUAGE_CHOICE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "params/decode_plan.h"

namespace rev {

// The language chosen for an utterance, and how many samples the job had
// in which it was chosen.
struct LanguageChoice {
  uint32_t utterance = 0;
  std::string code;
  size_t samples = 0;
};

// Audio shorter than this never runs language detection (one second).
inline constexpr size_t kMinDetectSamples = 16000;

// The first allowed code, or "ko" when the list is empty.
std::string fallback_language(std::span<const std::string> languages);

// Whether a job of `utterance` with `samples` samples runs detection, given
// the cached choice: only from one second of audio on, and then when
// nothing is cached for the utterance, when the audio has at least doubled
// since the cached choice, or for a final job whose audio has grown.
bool needs_detection(const std::optional<LanguageChoice>& cached, uint32_t utterance,
                     size_t samples, stt::DecodeKind kind);

// The language after a detection of `utterance`: the detected code when it
// is trusted (accept_detection); otherwise the code already chosen for the
// same utterance in `cached`, so a trusted earlier detection is not undone by
// a less certain later one (a model's probability often drops as an utterance
// grows); otherwise the fallback.
std::string settle_language(std::optional<std::pair<std::string, float>> detected,
                            const std::optional<LanguageChoice>& cached, uint32_t utterance,
                            std::string_view fallback);

// The language to decode a job in. A single allowed language is used as it
// is and leaves `cache` alone. Otherwise detection runs when
// needs_detection says so: its result is logged as
// "utterance {} language {} ({:.2}) over {:.1}s" (trusted or not), settled
// by settle_language, and the choice is cached for the utterance.
// Without detection the cached code for the utterance, else the fallback.
std::string choose_language(Engine& engine, std::optional<LanguageChoice>& cache,
                            std::span<const std::string> languages, uint32_t utterance,
                            std::span<const float> samples, stt::DecodeKind kind);

}  // namespace rev

#endif  // REV_RUNTIME_LANGUAGE_CHOICE_H_
