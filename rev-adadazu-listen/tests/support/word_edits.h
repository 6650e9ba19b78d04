// Word-level edit distance, the numerator of a word error rate.
#ifndef REV_LISTEN_TESTS_SUPPORT_WORD_EDITS_H_
#define REV_LISTEN_TESTS_SUPPORT_WORD_EDITS_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace rev::testing {

// Substitutions, insertions and deletions that turn `ref` into `hyp`.
inline size_t word_edits(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
  std::vector<size_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[hyp.size()];
}

}  // namespace rev::testing

#endif  // REV_LISTEN_TESTS_SUPPORT_WORD_EDITS_H_
