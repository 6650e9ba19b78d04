/*
 * Walks a decode plan, screening each step's text until one is accepted or another try is not
 * worthwhile. The result is overwritten at each step, so the raw text, the no-speech probability
 * and the outcome belong to the same step.
 */
#include "runtime/plan_run.h"

#include <utility>

#include "filter/acceptance.h"
#include "filter/utf8.h"
#include "report/log.h"

namespace rev {

bool worth_next_step(Rejection rejection) {
  return rejection == Rejection::kTooFast || rejection == Rejection::kRepetitionLoop;
}

std::expected<PlanResult, EngineError> run_plan(Engine& engine, const DecodeJob& job,
                                                const PlanInput& input,
                                                std::span<const stt::DecodeStep> plan,
                                                std::vector<DecodeOutput>& decoded,
                                                bool log_steps) {
  const std::string_view kind = stt::display(job.kind);
  PlanResult result;
  for (size_t i = 0; i < plan.size(); ++i) {
    // The list is indexed by plan step: with two outputs already there, steps 0 and 1 are only
    // screened again and the engine first runs at step 2. It must hold outputs of this plan, in
    // order.
    if (i >= decoded.size()) {
      auto output = engine.decode(input.samples, input.language, input.prompt, plan[i]);
      if (!output) return std::unexpected(std::move(output.error()));
      decoded.push_back(std::move(*output));
    }
    // Bound anew in each pass, since a later push_back may move the elements.
    const DecodeOutput& output = decoded[i];
    result.raw = output.text;
    result.no_speech_prob = output.no_speech_prob;
    const FilterInput checked{output.confidence, output.no_speech_prob, job.voiced_ms,
                              job.total_ms, job.kind};
    Screened screened = screen_text(result.raw, checked, input.prompt_words);
    if (log_steps && screened.collapsed != trim_white_space(result.raw)) {
      logf("utterance {} {} repeat collapsed: {} -> {}", job.utterance, kind,
           rev::quoted(result.raw), rev::quoted(screened.collapsed));
    }
    result.outcome = std::move(screened.outcome);
    // The outcome is tested first because error() may be read only when there is no text.
    if (result.outcome || !worth_next_step(result.outcome.error())) break;
    if (log_steps) {
      logf("utterance {} {} {} rejected ({}), trying next strategy: {}", job.utterance, kind,
           stt::display(plan[i].strategy), display(result.outcome.error()),
           rev::quoted(result.raw));
    }
  }
  return result;
}

}  // namespace rev
