/*
 * Keeps one mutex-guarded script that tests fill in through the setters and that the wrapped
 * whisper.cpp entry points read on every call. A recognition run records its parameters, then may
 * be held, fail with a code, throw or call the scripted wait, in that order, before the real model
 * runs. The read-back wrappers substitute segment text or token probability while a value is set
 * and otherwise defer to the library.
 */
#include "support/scripted_whisper.h"

#include <whisper.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace rev::testing {

namespace {

struct Script {
  std::mutex mutex;
  int failures = 0;                 // guarded by mutex
  int code = 0;                     // guarded by mutex
  std::string throw_what;           // guarded by mutex: empty, no throw
  std::optional<std::string> text;  // guarded by mutex
  std::optional<float> token_p;     // guarded by mutex
  std::optional<RunParams> params;  // guarded by mutex
  std::function<void()> decode_wait;  // guarded by mutex
  bool hold = false;                // guarded by mutex: hold the next run
  bool held = false;                // guarded by mutex: a run waits
  // Carries both signals: a run reporting that it is held, and release_held() letting it go.
  std::condition_variable changed;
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

void throw_in_next_decode(std::string what) {
  std::lock_guard lock(script().mutex);
  script().throw_what = std::move(what);
}

void script_decoded_text(std::optional<std::string> text) {
  std::lock_guard lock(script().mutex);
  script().text = std::move(text);
}

void script_token_probability(std::optional<float> p) {
  std::lock_guard lock(script().mutex);
  script().token_p = p;
}

void script_decode_wait(std::function<void()> wait) {
  std::lock_guard lock(script().mutex);
  script().decode_wait = std::move(wait);
}

std::optional<RunParams> last_run_params() {
  std::lock_guard lock(script().mutex);
  return script().params;
}

void hold_next_decode() {
  std::lock_guard lock(script().mutex);
  script().hold = true;
}

bool wait_for_held_run() {
  std::unique_lock lock(script().mutex);
  // The predicate makes this return at once when the run was held before the call, so the
  // notification cannot be missed.
  return script().changed.wait_for(lock, std::chrono::seconds(30), [] { return script().held; });
}

void release_held() {
  {
    std::lock_guard lock(script().mutex);
    script().hold = false;
  }
  // Must wake all: a test in wait_for_held_run() may wait on the same variable, and notify_one
  // could pick it instead of the held run.
  script().changed.notify_all();
}

}  // namespace rev::testing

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
  std::function<void()> decode_wait;
  {
    rev::testing::Script& s = rev::testing::script();
    std::unique_lock lock(s.mutex);
    // Recorded first, so runs that then fail or throw also show in last_run_params().
    s.params = rev::testing::RunParams{params.n_threads, params.audio_ctx};
    if (s.hold) {
      s.held = true;
      s.changed.notify_all();
      // Waiting gives up the mutex, so the setters stay usable, and a failure set during the hold
      // still applies to this run.
      s.changed.wait(lock, [&s] { return !s.hold; });
      s.held = false;
    }
    if (s.failures > 0) {
      // After fail_next_decodes(2, -6), two runs return -6 and the third goes on. A pending throw
      // is kept until the failures are used up.
      --s.failures;
      return s.code;
    }
    if (!s.throw_what.empty()) {
      // Emptied before throwing, so just one run throws.
      const std::string what = std::exchange(s.throw_what, std::string());
      throw std::runtime_error(what);
    }
    // Copied here and called after the lock is released, so the callback can use the script
    // functions without deadlock.
    decode_wait = s.decode_wait;
  }
  if (decode_wait) decode_wait();
  return __real_whisper_full_with_state(ctx, state, params, samples, n_samples);
}

const char* __wrap_whisper_full_get_segment_text_from_state(whisper_state* state, int segment) {
  {
    rev::testing::Script& s = rev::testing::script();
    std::lock_guard lock(s.mutex);
    // The pointer leads into the script's own string and is valid only until the text is next
    // replaced. A set but empty text still counts as scripted.
    if (s.text) return segment == 0 ? s.text->c_str() : "";
  }
  return __real_whisper_full_get_segment_text_from_state(state, segment);
}

float __wrap_whisper_full_get_token_p_from_state(whisper_state* state, int segment, int token) {
  {
    rev::testing::Script& s = rev::testing::script();
    std::lock_guard lock(s.mutex);
    if (s.token_p) return *s.token_p;
  }
  return __real_whisper_full_get_token_p_from_state(state, segment, token);
}

}  // extern "C"
