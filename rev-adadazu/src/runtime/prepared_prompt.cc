#include "runtime/prepared_prompt.h"

#include "engine/prompt_repeats.h"
#include "engine/until_nul.h"
#include "filter/acceptance.h"
#include "report/log.h"

namespace rev {

void PreparedPrompt::take(const Engine& engine, const std::string& prompt) {
  if (prompt == text_) return;
  text_ = prompt;
  words_ = prompt_words(text_);
  // A word repeated many times makes a model write it over and over (and
  // each final then runs every fallback to the token limit): its repeats,
  // as words and as runs of tokens, are left out.
  std::string text = until_nul(text_);
  const size_t bytes = text.size();
  const size_t words = drop_repeated_words(text);
  tokens_ = engine.prepare_prompt(text);
  if (tokens_.cut) {
    logf("prompt of {} bytes cut to its last {} tokens, all the model takes", bytes,
         tokens_.tokens.size());
  }
  const size_t kept = tokens_.tokens.size();
  const size_t tokens = drop_repeated_runs(tokens_.tokens);
  if (words > 0 || tokens > 0) {
    logf("prompt repeats left out: {} words, then {} of its {} tokens (a word, or a run of up to "
         "{} tokens, repeated {} times or more in a row is kept once)",
         words, tokens, kept, kMaxRepeatedRun, kRepeatsShortened);
  }
}

}  // namespace rev
