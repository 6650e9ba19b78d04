#include "support/scripted_whisper.h"

#include <whisper.h>

#include <mutex>

namespace rev::test {

namespace {

struct Script {
  std::mutex mutex;
  int failures = 0;                 // guarded by mutex
  int code = 0;                     // guarded by mutex
  std::optional<std::string> text;  // guarded by mutex
  std::optional<float> token_p;     // guarded by mutex
};

Script& script() {
  static Script s;
  return s;
}

}  // namespace

void fail_next_decodes(int count, int code) {
  std::lock_guard lock(script().mutex);
  script().failures = count;
  script().code = code;
}

void script_decoded_text(std::optional<std::string> text) {
  std::lock_guard lock(script().mutex);
  script().text = std::move(text);
}

void script_token_probability(std::optional<float> p) {
  std::lock_guard lock(script().mutex);
  script().token_p = p;
}

}  // namespace rev::test

// The wrapped entry points; the linker sends the engine's calls here and
// resolves the __real_ names to the library's own functions.
extern "C" {

int __real_whisper_full_with_state(whisper_context* ctx, whisper_state* state,
                                   whisper_full_params params, const float* samples,
                                   int n_samples);
const char* __real_whisper_full_get_segment_text_from_state(whisper_state* state, int segment);
float __real_whisper_full_get_token_p_from_state(whisper_state* state, int segment, int token);

int __wrap_whisper_full_with_state(whisper_context* ctx, whisper_state* state,
                                   whisper_full_params params, const float* samples,
                                   int n_samples) {
  {
    rev::test::Script& s = rev::test::script();
    std::lock_guard lock(s.mutex);
    if (s.failures > 0) {
      --s.failures;
      return s.code;
    }
  }
  return __real_whisper_full_with_state(ctx, state, params, samples, n_samples);
}

const char* __wrap_whisper_full_get_segment_text_from_state(whisper_state* state, int segment) {
  {
    rev::test::Script& s = rev::test::script();
    std::lock_guard lock(s.mutex);
    if (s.text) return segment == 0 ? s.text->c_str() : "";
  }
  return __real_whisper_full_get_segment_text_from_state(state, segment);
}

float __wrap_whisper_full_get_token_p_from_state(whisper_state* state, int segment, int token) {
  {
    rev::test::Script& s = rev::test::script();
    std::lock_guard lock(s.mutex);
    if (s.token_p) return *s.token_p;
  }
  return __real_whisper_full_get_token_p_from_state(state, segment, token);
}

}  // extern "C"
