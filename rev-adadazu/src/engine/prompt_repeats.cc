#include "engine/prompt_repeats.h"

#include <algorithm>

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
                            at + (kRepeatCopiesKept + 1) * length <= tokens.size();
         ++length) {
      copies = copies_at(tokens, at, length);
      if (copies > kRepeatCopiesKept) {
        run = length;
        break;
      }
    }
    if (run == 0) {
      out.push_back(tokens[at++]);
      continue;
    }
    out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(at),
               tokens.begin() + static_cast<std::ptrdiff_t>(at + kRepeatCopiesKept * run));
    at += copies * run;
    shortened = true;
  }
  tokens = std::move(out);
  return shortened;
}

}  // namespace

size_t drop_repeated_runs(std::vector<int32_t>& tokens) {
  const size_t before = tokens.size();
  // A shortened stretch can leave a longer run that repeats (a word four
  // times, then another word, over and over).
  while (shorten_once(tokens)) {
  }
  return before - tokens.size();
}

}  // namespace rev
