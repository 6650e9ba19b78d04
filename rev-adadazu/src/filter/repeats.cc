#include "filter/repeats.h"

#include <algorithm>
#include <vector>

#include "filter/char_class.h"
#include "filter/normalize.h"
#include "filter/utf8.h"

namespace rev {

namespace {

constexpr size_t kExactOnlyMax = 3;  // keys this short must match exactly
constexpr size_t kFuzzyMin = 4;      // earlier keys this long take part in fuzzy matching
constexpr float kMinSimilarity = 0.8f;

bool similar_enough(size_t distance, size_t longer) {
  return 1.0f - static_cast<float>(distance) / static_cast<float>(longer) >= kMinSimilarity;
}

// Whether the Levenshtein distance of a and b is at most `limit`; stops as
// soon as a whole row of the table exceeds it.
bool within_distance(std::u32string_view a, std::u32string_view b, size_t limit) {
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    size_t row_min = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
      row_min = std::min(row_min, row[j]);
    }
    if (row_min > limit) return false;
  }
  return row[b.size()] <= limit;
}

// The largest distance that still counts as a repeat for keys whose longer
// length is `longer`.
size_t distance_limit(size_t longer) {
  size_t d = longer / 5;  // a fifth, before float rounding
  while (d < longer && similar_enough(d + 1, longer)) ++d;
  while (d > 0 && !similar_enough(d, longer)) --d;
  return d;
}

bool key_repeats(std::u32string_view key, std::span<const std::u32string> earlier) {
  if (key.empty() || earlier.empty()) return false;
  if (key.size() <= kExactOnlyMax) {
    return std::ranges::any_of(earlier, [&](const std::u32string& e) { return e == key; });
  }
  for (const std::u32string& e : earlier) {
    if (e == key) return true;
    if (e.size() < kFuzzyMin) continue;
    const size_t longer = std::max(e.size(), key.size());
    const size_t limit = distance_limit(longer);
    // The distance is at least the length difference.
    if (longer - std::min(e.size(), key.size()) > limit) continue;
    if (within_distance(key, e, limit)) return true;
  }
  return false;
}

// Keeps or drops one clause (without its delimiter); true when dropped.
bool drop_clause(std::u32string_view clause, std::vector<std::u32string>& earlier) {
  const std::u32string_view c = trim_white_space(clause);
  if (c.empty()) return false;
  std::u32string key = piece_key(c);
  if (key_repeats(key, earlier)) return true;
  earlier.push_back(std::move(key));
  return false;
}

}  // namespace

bool repeats_earlier(std::string_view piece, std::span<const std::u32string> earlier) {
  return key_repeats(piece_key(piece), earlier);
}

std::string collapse_repeats(std::string_view text) {
  const std::u32string chars = decode_utf8_lossy(text);
  const std::u32string_view t = trim_white_space(std::u32string_view(chars));

  std::u32string out;
  std::vector<std::u32string> earlier;
  bool changed = false;
  size_t start = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (!is_clause_delimiter(t[i])) continue;
    const std::u32string_view clause = t.substr(start, i - start);
    if (drop_clause(clause, earlier)) {
      changed = true;
    } else {
      out.append(clause);
      out.push_back(t[i]);
    }
    start = i + 1;
  }
  const std::u32string_view tail = t.substr(start);
  if (drop_clause(tail, earlier)) {
    changed = true;
  } else {
    out.append(tail);
  }

  if (!changed) return encode_utf8(t);

  std::u32string joined;
  size_t i = 0;
  while (i < out.size()) {
    while (i < out.size() && is_white_space(out[i])) ++i;
    const size_t word = i;
    while (i < out.size() && !is_white_space(out[i])) ++i;
    if (i == word) break;
    if (!joined.empty()) joined.push_back(U' ');
    joined.append(out, word, i - word);
  }
  if (!t.empty() && is_clause_delimiter(t.back())) {
    while (!joined.empty() && is_clause_delimiter(joined.back())) joined.pop_back();
    joined.push_back(t.back());
  }
  return encode_utf8(joined);
}

}  // namespace rev
