// The decode plan run over one job's audio, the loop every decode goes through.
#ifndef REV_RUNTIME_PLAN_RUN_H_
#define REV_RUNTIME_PLAN_RUN_H_

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode_output.h"
#include "engine/engine.h"
#include "engine/engine_error.h"
#include "engine/prompt_tokens.h"
#include "filter/rejection.h"
#include "mailbox/decode_job.h"
#include "params/decode_plan.h"

namespace rev {

// What the plan's steps decode and check with.
struct PlanInput {
  std::span<const float> samples;
  std::string_view language;
  const PromptTokens& prompt;                // handed to the engine
  std::span<const std::string> prompt_words;  // handed to the checks
};

// What a plan run ended with.
struct PlanResult {
  // The last step's text as the checks accepted it (filter_text), or why
  // it was refused; Empty when the plan has no step.
  std::expected<std::string, Rejection> outcome = std::unexpected(Rejection::kEmpty);
  std::string raw;              // the last step's text as it was decoded
  float no_speech_prob = 0.0f;  // the last step's
};

// Whether a text refused as `rejection` is worth decoding again with the
// plan's next step (a model looping or racing ahead of the speech).
bool worth_next_step(Rejection rejection);

// Runs `plan` over the audio in order, each step's text checked with the
// job's counts and kind, until a text is accepted, refused for a reason the
// next step does not mend (worth_next_step), or the plan ends. Step i is
// taken from `decoded[i]` when that is there (earlier decodes of the same
// audio), otherwise decoded now and appended to `decoded`. With
// `log_steps`, a text whose repeated clauses were collapsed ("utterance {}
// {} repeat collapsed: {} -> {}") and each refusal that moves on to the
// next step ("... rejected ({}), trying next strategy: {}", also after the
// last step) are logged. Fails with the engine's error at the first decode
// that fails.
std::expected<PlanResult, EngineError> run_plan(Engine& engine, const DecodeJob& job,
                                                const PlanInput& input,
                                                std::span<const stt::DecodeStep> plan,
                                                std::vector<DecodeOutput>& decoded,
                                                bool log_steps);

}  // namespace rev

#endif  // REV_RUNTIME_PLAN_RUN_H_
