// The parameters the engine hands to the recognition library, every field set.
#ifndef REV_ENGINE_LIBRARY_PARAMS_H_
#define REV_ENGINE_LIBRARY_PARAMS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include <whisper.h>

#include "params/decode_plan.h"

namespace rev {

// Context parameters for loading a recognition model, every field set:
// the GPU as requested (device 0), flash attention off, no DTW token
// timestamps, 128 MiB of DTW memory.
whisper_context_params context_params_for(bool use_gpu);

// VAD context parameters: always the CPU with one thread.
whisper_vad_context_params vad_context_params();

// Parameters for one recognition run of `n_samples` samples with `step`:
// the library defaults of the step's sampling strategy with the engine's
// overrides applied. `language` and `prompt` are zero-terminated and must
// outlive the run; the prompt is set only when it is non-empty. With an
// `abort` flag, the run stops before its encoder starts and between graph
// nodes once the flag is set; the flag must outlive the run.
whisper_full_params full_params_for(const stt::DecodeStep& step, uint32_t n_threads, bool use_gpu,
                                    size_t n_samples, const char* language, const char* prompt,
                                    const std::atomic<bool>* abort = nullptr);

// Puts `tokens` before the decoded text of a run made with `p` (no initial
// prompt text then); an empty span leaves the prompt unset. The tokens must
// outlive the run.
void set_prompt_tokens(whisper_full_params& p, std::span<const int32_t> tokens);

}  // namespace rev

#endif  // REV_ENGINE_LIBRARY_PARAMS_H_
