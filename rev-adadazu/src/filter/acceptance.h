#ifndef REV_FILTER_ACCEPTANCE_H_
#define REV_FILTER_ACCEPTANCE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filter/rejection.h"
#include "params/decode_plan.h"

namespace rev {

// Measurements that come with a decoded text.
struct FilterInput {
  std::optional<float> confidence;  // mean token probability; absent when no token counted
  float no_speech_prob = 0.0f;      // largest no-speech probability of the decode
  uint32_t voiced_ms = 0;           // voiced time of the utterance audio
  uint32_t total_ms = 0;            // length of the decoded audio
  stt::DecodeKind kind = stt::DecodeKind::kFinal;
};

// The comparison forms (see normalize) of the prompt's terms: the prompt is
// split at every "," and line feed; empty forms are left out, duplicates kept.
std::vector<std::string> prompt_words(std::string_view prompt);

// Collapses repeated clauses, then refuses the text with the first check
// that fires: Empty, TooFast, LowVoicedRatio, LowConfidence (short texts
// only; a NaN measurement never fires), PromptEcho, RepetitionLoop. An
// accepted text comes back collapsed and brand-normalised.
std::expected<std::string, Rejection> filter_text(std::string_view text, const FilterInput& input,
                                                  std::span<const std::string> prompt_words);

}  // namespace rev

#endif  // REV_FILTER_ACCEPTANCE_H_
