/*
 * Fills the parameter structs for loading models and for recognition runs. A run starts from
 * whisper.cpp's defaults for the step's strategy, then takes the step's thresholds and the
 * caller's threads, language and prompt. A prompt held as tokens goes in afterwards, through
 * set_prompt_tokens on the struct full_params_for returned. That struct borrows its pointers and
 * owns none of them.
 */
#include "engine/library_params.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace rev {

namespace {

constexpr size_t kDtwMemSize = 128u * 1024u * 1024u;

// A relaxed load is enough to poll a flag, but it orders no other memory, so the flag cannot
// publish data.
bool abort_set(void* flag) {
  return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

// Negated because the library reads true here as "go on", while true from abort_callback means
// "stop".
bool encoder_may_begin(whisper_context*, whisper_state*, void* flag) { return !abort_set(flag); }

}  // namespace

whisper_context_params context_params_for(bool use_gpu) {
  whisper_context_params p{};
  p.use_gpu = use_gpu;
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  p.dtw_aheads_preset = WHISPER_AHEADS_NONE;
  p.dtw_n_top = -1;
  p.dtw_aheads = whisper_aheads{0, nullptr};
  p.dtw_mem_size = kDtwMemSize;
  return p;
}

whisper_vad_context_params vad_context_params() {
  whisper_vad_context_params p{};
  p.n_threads = 1;
  p.use_gpu = false;
  p.gpu_device = 0;
  return p;
}

whisper_full_params full_params_for(const stt::DecodeStep& step, uint32_t n_threads, bool use_gpu,
                                    size_t n_samples, const char* language, const char* prompt,
                                    const std::atomic<bool>* abort) {
  const bool beam = std::holds_alternative<stt::Beam>(step.strategy);
  whisper_full_params p =
      whisper_full_default_params(beam ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);

  std::visit(
      [&p](const auto& s) {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, stt::Greedy>) {
          p.greedy.best_of = s.best_of;
        } else {
          // A beam needs at least one candidate: a size of 0 or -1 becomes 1, and 5 stays 5.
          p.beam_search.beam_size = std::max(s.beam_size, int32_t{1});
          p.beam_search.patience = s.patience;
        }
      },
      step.strategy);

  p.n_threads = static_cast<int>(n_threads);
  p.language = language;
  if (prompt != nullptr && prompt[0] != '\0') {
    p.initial_prompt = prompt;
  }
  p.no_context = true;
  p.print_special = false;
  p.print_progress = false;
  p.print_realtime = false;
  p.print_timestamps = false;
  p.suppress_blank = true;
  p.suppress_nst = true;
  p.temperature = step.temperature;
  p.temperature_inc = step.temperature_inc;
  p.entropy_thold = step.entropy_thold;
  p.logprob_thold = step.logprob_thold;
  p.no_speech_thold = step.no_speech_thold;
  p.max_tokens = step.max_tokens;
  // Derived from this run's sample count, so the struct should not be reused for audio of another
  // length.
  p.audio_ctx = stt::audio_ctx_for(n_samples, step.full_context, use_gpu);
  if (abort != nullptr) {
    // The library takes a mutable pointer but only reads through it.
    void* flag = const_cast<std::atomic<bool>*>(abort);
    p.encoder_begin_callback = encoder_may_begin;
    p.encoder_begin_callback_user_data = flag;
    p.abort_callback = abort_set;
    p.abort_callback_user_data = flag;
  }
  return p;
}

void set_prompt_tokens(whisper_full_params& p, std::span<const int32_t> tokens) {
  static_assert(sizeof(whisper_token) == sizeof(int32_t));
  // Cleared even for an empty span, so a text prompt set by full_params_for cannot stay behind.
  p.initial_prompt = nullptr;
  // An empty span may still carry a non-null pointer, hence the explicit null.
  p.prompt_tokens = tokens.empty() ? nullptr : tokens.data();
  p.prompt_n_tokens = static_cast<int>(tokens.size());
}

}  // namespace rev
