#include "engine/prompt_tokens.h"

#include <algorithm>

namespace rev {

namespace {

// Tokens beyond `keep` that a tail must give: those near its cut may be
// split differently from the whole text.
constexpr size_t kMargin = 32;
// Bytes per token to start with: most texts give more tokens than that.
constexpr size_t kBytesPerToken = 4;

// Where a tail of about `length` bytes starts: at the next white-space byte
// (the library's word pattern starts a word there), else at the next
// character start.
size_t tail_start(std::string_view text, size_t length) {
  size_t at = text.size() - length;
  const size_t space = text.substr(at).find_first_of(" \n\t\r\f\v");
  if (space != std::string_view::npos && space + at < text.size()) return at + space;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  return at;
}

}  // namespace

std::vector<int32_t> recent_tokens(std::string_view text, size_t keep, const Tokenizer& tokenize,
                                   bool& cut) {
  cut = false;
  if (text.empty() || keep == 0) {
    cut = !text.empty();
    return {};
  }
  std::vector<int32_t> tokens;
  size_t length = std::max<size_t>((keep + kMargin) * kBytesPerToken, 256);
  while (true) {
    if (length >= text.size()) {
      tokens = tokenize(text);
      break;
    }
    const size_t start = tail_start(text, length);
    tokens = tokenize(text.substr(start));
    // A tail always means the text has more than was tokenised.
    if (tokens.size() >= keep + kMargin || length >= kMaxPromptTail) {
      cut = true;
      break;
    }
    length *= 2;
  }
  if (tokens.size() > keep) {
    cut = true;
    tokens.erase(tokens.begin(), tokens.end() - static_cast<std::ptrdiff_t>(keep));
  }
  return tokens;
}

}  // namespace rev
