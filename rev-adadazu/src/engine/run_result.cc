/*
 * Turns the library's per-segment results into one DecodeOutput: joined text, mean token
 * probability and the highest no-speech probability. read_back must follow a finished run on the
 * same state, since it only queries what that run left there.
 */
#include "engine/run_result.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <whisper.h>

#include "filter/text.h"

namespace rev {

bool counts_as_text_token(const char* token_text) {
  if (token_text == nullptr) {
    return false;
  }
  // The markers are ASCII, so checking the raw bytes decides exactly as
  // checking their lossy UTF-8 form would.
  const std::string_view text(token_text);
  // "<|en|>" and "[_BEG_]" are left out, while "[" or "<b" counts as text.
  return !(text.starts_with("<|") || text.starts_with("[_"));
}

DecodeOutput read_back(whisper_context* ctx, whisper_state* state) {
  std::string bytes;
  float sum = 0.0f;
  size_t counted = 0;
  float max_no_speech = 0.0f;

  const int n_segments = whisper_full_n_segments_from_state(state);
  for (int s = 0; s < n_segments; ++s) {
    if (const char* text = whisper_full_get_segment_text_from_state(state, s)) {
      bytes.append(text);
    }
    const float no_speech = whisper_full_get_segment_no_speech_prob_from_state(state, s);
    const int n_tokens = whisper_full_n_tokens_from_state(state, s);
    for (int t = 0; t < n_tokens; ++t) {
      if (counts_as_text_token(whisper_full_get_token_text_from_state(ctx, state, s, t))) {
        sum += whisper_full_get_token_p_from_state(state, s, t);
        ++counted;
      }
    }
    if (no_speech > max_no_speech) {  // false for NaN
      max_no_speech = no_speech;
    }
  }

  DecodeOutput out;
  // Converted only after all segments are joined, so a UTF-8 character split between two segments
  // comes out whole.
  out.text = text_from_bytes(bytes);
  // Probabilities 0.9 and 0.7 give 0.8. With no text token the division is skipped and the field
  // keeps its default.
  if (counted > 0) {
    out.confidence = sum / static_cast<float>(counted);
  }
  out.no_speech_prob = max_no_speech;
  return out;
}

std::string full_error_text(int code) {
  switch (code) {
    case -1:
      return "UnableToCalculateSpectrogram";
    case 7:
      return "FailedToEncode";
    case 8:
      return "FailedToDecode";
    // Zero would land here too, so callers check for success first.
    default:
      return fmt::format("GenericError({})", code);
  }
}

}  // namespace rev
