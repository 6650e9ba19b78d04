/*
 * Runs speech recognition on a whisper context and its state, turning library error codes and
 * exceptions into error values. A decode cuts the prompt down to its recent tokens, builds the
 * parameters, runs the library and reads the result back from the state. Warm-up goes through that
 * same path, while language detection runs the mel and language steps itself and picks among the
 * allowed codes. Both paths write to the one shared state, so calls must not overlap.
 */
#include "engine/engine.h"

#include <exception>
#include <vector>

#include <whisper.h>

#include "engine/language_argmax.h"
#include "engine/until_nul.h"
#include "engine/engine_log.h"
#include "engine/library_params.h"
#include "engine/run_result.h"

namespace rev {

namespace {

constexpr size_t kWarmUpSamples = 16000;
constexpr char kWarmUpLanguage[] = "en";

EngineError decode_error(std::string text) {
  return EngineError{EngineError::Kind::kDecode, std::move(text)};
}

// Runs one library call that may throw (the Vulkan backend reports a lost
// device or exhausted GPU memory by throwing); the exception's text, or
// nothing, comes back instead.
template <typename Call>
std::optional<std::string> thrown_by(const Call& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
  return std::nullopt;
}

}  // namespace

Engine::Engine(whisper_context* ctx, whisper_state* state, uint32_t n_threads, stt::SttMode mode,
               bool use_gpu) noexcept
    : ctx_(ctx), state_(state), n_threads_(n_threads), mode_(mode), use_gpu_(use_gpu) {}

Engine::Engine(Engine&& other) noexcept = default;

Engine& Engine::operator=(Engine&& other) noexcept {
  if (this != &other) {
    // Our old state goes before our old context.
    state_ = std::move(other.state_);
    ctx_ = std::move(other.ctx_);
    n_threads_ = other.n_threads_;
    mode_ = other.mode_;
    use_gpu_ = other.use_gpu_;
    abort_ = std::move(other.abort_);
  }
  return *this;
}

Engine::~Engine() {
  state_.reset();
  ctx_.reset();
}

void Engine::FreeContext::operator()(whisper_context* ctx) const noexcept { whisper_free(ctx); }

void Engine::FreeState::operator()(whisper_state* state) const noexcept {
  whisper_free_state(state);
}

// The trial is an ordinary decode, so a raised abort flag makes it fail too. The failure is
// wrapped, not replaced: a decode that failed with "x" shows as "warm-up failed: decode failed:
// x".
std::expected<std::chrono::steady_clock::duration, EngineError> Engine::warm_up() {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<float> silence(kWarmUpSamples, 0.0f);
  const stt::DecodeStep step = stt::decode_plan(mode_, stt::DecodeKind::kInterim).front();
  auto result = decode(silence, kWarmUpLanguage, PromptTokens{}, step);
  if (!result) {
    return std::unexpected(EngineError{EngineError::Kind::kWarmUp, display(result.error())});
  }
  return std::chrono::steady_clock::now() - start;
}

PromptTokens Engine::prepare_prompt(std::string_view prompt) const {
  const std::string text = until_nul(prompt);
  PromptTokens prepared{.text_bytes = text.size()};
  // The library keeps half its text context for the prompt, the first place
  // going to its previous-text marker.
  const int half = whisper_n_text_ctx(ctx_.get()) / 2;
  // A text context of 448 gives half 224 and keep 223. A half of 1 or less gives 0, so a negative
  // number is never cast to size_t.
  const size_t keep = half > 1 ? static_cast<size_t>(half - 1) : 0;
  whisper_context* ctx = ctx_.get();
  const Tokenizer tokenize = [ctx](std::string_view piece) {
    // Every token stands for one byte or more, so this never falls short
    // (which the library would log as an error).
    const std::string piece_z(piece);
    // The extra slot also gives an empty piece a buffer of one rather than none.
    std::vector<whisper_token> tokens(piece_z.size() + 1);
    const int n = whisper_tokenize(ctx, piece_z.c_str(), tokens.data(), static_cast<int>(tokens.size()));
    // whisper_tokenize returns a negative count when the buffer is too small; that becomes an
    // empty list instead of a huge size.
    tokens.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return std::vector<int32_t>(tokens.begin(), tokens.end());
  };
  prepared.tokens = recent_tokens(text, keep, tokenize, prepared.cut);
  return prepared;
}

std::expected<DecodeOutput, EngineError> Engine::decode(std::span<const float> samples,
                                                        std::string_view language,
                                                        std::string_view prompt,
                                                        const stt::DecodeStep& step) {
  // Tested here as well as in the overload below, so that an empty buffer does not cost a
  // tokenisation of the prompt.
  if (samples.empty()) {
    return std::unexpected(decode_error("NoSamples"));
  }
  return decode(samples, language, prepare_prompt(prompt), step);
}

std::expected<DecodeOutput, EngineError> Engine::decode(std::span<const float> samples,
                                                        std::string_view language,
                                                        const PromptTokens& prompt,
                                                        const stt::DecodeStep& step) {
  if (samples.empty()) {
    return std::unexpected(decode_error("NoSamples"));
  }
  // A named local, because whisper_full_params carries the language as a bare pointer that has to
  // stay valid until the run ends.
  const std::string language_z = until_nul(language);
  whisper_full_params params = full_params_for(step, n_threads_, use_gpu_, samples.size(),
                                               language_z.c_str(), nullptr, abort_.get());
  set_prompt_tokens(params, prompt.tokens);
  int rc = 0;
  // A called-off run's "failed to encode" and the like are no faults.
  const AbortedRunQuiet quiet(abort_.get());
  // A throw leaves rc at 0, which reads as success, so the exception has to be looked at before
  // rc.
  if (std::optional<std::string> thrown = thrown_by([&] {
        rc = whisper_full_with_state(ctx_.get(), state_.get(), params, samples.data(),
                                     static_cast<int>(samples.size()));
      })) {
    return std::unexpected(decode_error(*thrown));
  }
  // A run stopped before its encoder returns 0 with nothing decoded.
  if (abort_ && abort_->load()) {
    return std::unexpected(EngineError{EngineError::Kind::kAborted, "Aborted"});
  }
  if (rc != 0) {
    return std::unexpected(decode_error(full_error_text(rc)));
  }
  return read_back(ctx_.get(), state_.get());
}

std::optional<std::pair<std::string, float>> Engine::detect_language(
    std::span<const float> samples, std::span<const std::string> allowed) {
  std::vector<int32_t> ids;
  ids.reserve(allowed.size());
  for (const std::string& code : allowed) {
    const std::string code_z = until_nul(code);
    const int id = whisper_lang_id(code_z.c_str());
    if (id >= 0) {
      ids.push_back(id);
    }
  }
  if (ids.empty() || samples.empty()) {
    return std::nullopt;
  }

  const int n = static_cast<int>(n_threads_);
  // Indexed by language id, so the highest id needs a slot of its own: a highest id of 99 makes
  // 100 slots.
  std::vector<float> probs(static_cast<size_t>(whisper_lang_max_id()) + 1, 0.0f);
  bool detected = false;
  const std::optional<std::string> thrown = thrown_by([&] {
    // The order matters: detection works on the mel spectrogram that the first call leaves in the
    // state, and && skips it when that call fails. A negative return from detection means failure.
    detected = whisper_pcm_to_mel_with_state(ctx_.get(), state_.get(), samples.data(),
                                             static_cast<int>(samples.size()), n) == 0 &&
               whisper_lang_auto_detect_with_state(ctx_.get(), state_.get(), 0, n, probs.data()) >= 0;
  });
  if (thrown || !detected) {
    return std::nullopt;
  }
  // The library's own best language is not used because it may not be allowed: with en 0.5, de 0.3
  // and fr 0.2, and only de and fr allowed, the pick is de at 0.3.
  const auto pick = restrict_argmax(probs, ids);
  if (!pick) {
    return std::nullopt;
  }
  const char* code = whisper_lang_str(pick->first);
  if (code == nullptr) {
    return std::nullopt;
  }
  return std::pair<std::string, float>(code, pick->second);
}

}  // namespace rev
