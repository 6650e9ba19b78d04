// The session's prompt as the decoder hands it on, prepared once per change.
#ifndef REV_RUNTIME_PREPARED_PROMPT_H_
#define REV_RUNTIME_PREPARED_PROMPT_H_

#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/prompt_tokens.h"

namespace rev {

// The last prompt taken, as its word list for the checks and its tokens
// for the engine. Empty until a prompt is taken.
class PreparedPrompt {
 public:
  // Prepares `prompt` when it differs from the last one taken (byte for
  // byte): its word list (prompt_words) and its tokens
  // (Engine::prepare_prompt; a cut one is logged), with a word or a run of
  // tokens repeated four times or more in a row kept once (logged).
  void take(const Engine& engine, const std::string& prompt);

  const std::vector<std::string>& words() const { return words_; }
  const PromptTokens& tokens() const { return tokens_; }

 private:
  std::string text_;
  std::vector<std::string> words_;
  PromptTokens tokens_;
};

}  // namespace rev

#endif  // REV_RUNTIME_PREPARED_PROMPT_H_
