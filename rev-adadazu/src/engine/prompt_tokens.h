// A prompt turned into the model's tokens, once for any number of decodes.
#ifndef REV_ENGINE_PROMPT_TOKENS_H_
#define REV_ENGINE_PROMPT_TOKENS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace rev {

// A prompt as the model takes it, prepared once for any number of decodes.
struct PromptTokens {
  std::vector<int32_t> tokens;  // the prompt's most recent tokens, oldest first
  size_t text_bytes = 0;        // the prompt's length (up to its first NUL)
  bool cut = false;             // older tokens were left out
};

// Tokenises a text with the model's vocabulary.
using Tokenizer = std::function<std::vector<int32_t>(std::string_view)>;

// The most of a prompt's end that recent_tokens tokenises.
inline constexpr size_t kMaxPromptTail = 64 * 1024;

// The last `keep` tokens of `tokenize(text)`, with `cut` set when the text
// has more. Only the end of a long text is tokenised: from a word start
// (a white-space byte) far enough back to give `keep` and a margin of
// tokens, so the tokens kept are those of the whole text; the stretch
// doubles until it does, up to kMaxPromptTail bytes (a tail of that length
// with fewer tokens gives what it has). The library's tokeniser takes time
// that grows faster than the text's length, so a long prompt is never
// tokenised whole.
std::vector<int32_t> recent_tokens(std::string_view text, size_t keep, const Tokenizer& tokenize,
                                   bool& cut);

}  // namespace rev

#endif  // REV_ENGINE_PROMPT_TOKENS_H_
