// The recognition engine: a loaded model and its decoding state, and what they can do.
#ifndef REV_ENGINE_ENGINE_H_
#define REV_ENGINE_ENGINE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/decode_output.h"
#include "engine/engine_error.h"
#include "engine/prompt_tokens.h"
#include "params/decode_plan.h"
#include "stt_mode.h"

struct whisper_context;
struct whisper_state;

namespace rev {

// A loaded recognition model with its one decoding state. Move-only; used by
// one thread at a time. Dropping it frees the state, then the model.
// Samples are 16 kHz mono floats. Texts handed to the library (language
// codes, prompt) are taken up to their first NUL character.
class Engine {
 public:
  // Takes ownership of `ctx` and of `state`, which must belong to `ctx`.
  // `use_gpu`: decode with the GPU's thread count and encoder context.
  Engine(whisper_context* ctx, whisper_state* state, uint32_t n_threads, stt::SttMode mode,
         bool use_gpu) noexcept;

  Engine(Engine&& other) noexcept;
  Engine& operator=(Engine&& other) noexcept;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  // Decodes one second of silence in "en" with the first interim step of
  // the engine's mode. Returns the wall-clock time it took, or a WarmUp
  // error whose text is the failed decode's display form.
  std::expected<std::chrono::steady_clock::duration, EngineError> warm_up();

  // The prompt as this model takes it before each decoded text: its most
  // recent tokens, up to half the model's text context together with the
  // library's previous-text marker (as the library itself keeps of a
  // longer one). Tokenises only the end of a long prompt (see
  // recent_tokens), and logs no library error for a long one.
  PromptTokens prepare_prompt(std::string_view prompt) const;

  // Runs one recognition of `samples` with `step` in `language`, with the
  // prepared `prompt` before it when it has tokens. An empty buffer fails
  // with "NoSamples" without running the model. A run during which the
  // abort flag is set stops early (on the CPU, after the graph node being
  // computed) and fails with kind kAborted; the library's log lines of the
  // run from then on are dropped. A run the library ends by throwing (a
  // lost GPU, say) fails with the exception's text. After a failure the
  // engine stays usable.
  std::expected<DecodeOutput, EngineError> decode(std::span<const float> samples,
                                                  std::string_view language,
                                                  const PromptTokens& prompt,
                                                  const stt::DecodeStep& step);
  // The same with prepare_prompt(prompt), prepared anew on every call (one
  // that decodes often with the same prompt prepares it once).
  std::expected<DecodeOutput, EngineError> decode(std::span<const float> samples,
                                                  std::string_view language,
                                                  std::string_view prompt,
                                                  const stt::DecodeStep& step);

  // The most probable of the `allowed` codes in `samples` with its
  // probability. Codes the model does not know are ignored; nothing when
  // none is known (the model is not run then), on an empty buffer or when
  // any library step fails or throws.
  std::optional<std::pair<std::string, float>> detect_language(
      std::span<const float> samples, std::span<const std::string> allowed);

  // Watches `flag` during every later decode (see decode); the owner of
  // the flag sets it from any thread and clears it between decodes.
  void set_abort_flag(std::shared_ptr<const std::atomic<bool>> flag) noexcept {
    abort_ = std::move(flag);
  }

  uint32_t n_threads() const noexcept { return n_threads_; }
  stt::SttMode mode() const noexcept { return mode_; }
  // Whether decoding follows the GPU's thread count and encoder context.
  bool use_gpu() const noexcept { return use_gpu_; }

 private:
  struct FreeContext {
    void operator()(whisper_context* ctx) const noexcept;
  };
  struct FreeState {
    void operator()(whisper_state* state) const noexcept;
  };

  // Declared context first so that the state is destroyed before it.
  std::unique_ptr<whisper_context, FreeContext> ctx_;
  std::unique_ptr<whisper_state, FreeState> state_;
  uint32_t n_threads_;
  stt::SttMode mode_;
  bool use_gpu_;
  std::shared_ptr<const std::atomic<bool>> abort_;
};

}  // namespace rev

#endif  // REV_ENGINE_ENGINE_H_
