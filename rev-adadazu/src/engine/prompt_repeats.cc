#include "engine/prompt_repeats.h"

#include <algorithm>
#include <string_view>

namespace rev {

namespace {

// How many copies of tokens[at, at + length) follow one another from `at`.
size_t copies_at(const std::vector<int32_t>& tokens, size_t at, size_t length) {
  size_t copies = 1;
  while (at + (copies + 1) * length <= tokens.size() &&
         std::equal(tokens.begin() + static_cast<std::ptrdiff_t>(at),
                    tokens.begin() + static_cast<std::ptrdiff_t>(at + length),
                    tokens.begin() + static_cast<std::ptrdiff_t>(at + copies * length))) {
    ++copies;
  }
  return copies;
}

// One pass from the start; true when it shortened something.
bool shorten_once(std::vector<int32_t>& tokens) {
  std::vector<int32_t> out;
  out.reserve(tokens.size());
  bool shortened = false;
  size_t at = 0;
  while (at < tokens.size()) {
    size_t run = 0;
    size_t copies = 0;
    for (size_t length = 1; length <= kMaxRepeatedRun &&
                            at + kRepeatsShortened * length <= tokens.size();
         ++length) {
      copies = copies_at(tokens, at, length);
      if (copies >= kRepeatsShortened) {
        run = length;
        break;
      }
    }
    if (run == 0) {
      out.push_back(tokens[at++]);
      continue;
    }
    out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(at),
               tokens.begin() + static_cast<std::ptrdiff_t>(at + run));
    at += copies * run;
    shortened = true;
  }
  tokens = std::move(out);
  return shortened;
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

size_t drop_repeated_words(std::string& text) {
  struct Word {
    size_t begin, end;
  };
  std::vector<Word> words;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && is_space(text[i])) ++i;
    const size_t begin = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > begin) words.push_back({begin, i});
  }
  const auto same = [&](const Word& a, const Word& b) {
    return std::string_view(text).substr(a.begin, a.end - a.begin) ==
           std::string_view(text).substr(b.begin, b.end - b.begin);
  };
  std::string out;
  size_t dropped = 0;
  size_t copied_to = 0;  // text before this is in `out` or left out
  for (size_t w = 0; w < words.size();) {
    size_t copies = 1;
    while (w + copies < words.size() && same(words[w], words[w + copies])) ++copies;
    if (copies >= kRepeatsShortened) {
      // Up to the first copy's end, then from the last copy's end.
      out.append(text, copied_to, words[w].end - copied_to);
      copied_to = words[w + copies - 1].end;
      dropped += copies - 1;
    }
    w += copies;
  }
  if (dropped == 0) return 0;
  out.append(text, copied_to, std::string::npos);
  text = std::move(out);
  return dropped;
}

size_t drop_repeated_runs(std::vector<int32_t>& tokens) {
  const size_t before = tokens.size();
  // A shortened stretch can leave a longer run that repeats (a word five
  // times, then another word, over and over).
  while (shorten_once(tokens)) {
  }
  return before - tokens.size();
}

}  // namespace rev
