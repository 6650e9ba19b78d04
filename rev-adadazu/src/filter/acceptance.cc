/*
 * Decides whether a decoded text is kept, and says why when it is not. screen_text collapses
 * repeated clauses first, and first_refusal then runs its checks in a fixed order on that
 * collapsed text, so the first one that fires names the rejection. Only a text that passes them
 * all is brand-normalised, which means the checks see the spellings as decoded. The prompt's terms
 * and the text's clauses go through the same normalised splitting, so they can be compared as
 * plain strings.
 */
#include "filter/acceptance.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "filter/brand.h"
#include "filter/char_class.h"
#include "filter/normalize.h"
#include "filter/repeats.h"
#include "filter/utf8.h"

namespace rev {

namespace {

// Thresholds of the acceptance checks.
struct Limits {
  static constexpr float kUnitsPerVoicedSecond = 9.0f;
  static constexpr float kUnitsSlack = 3.0f;
  static constexpr float kVoicedRatioMinUnits = 6.0f;
  static constexpr float kMinVoicedRatio = 0.25f;
  static constexpr float kConfidenceCheckBelowUnits = 12.0f;
  static constexpr float kFinalNoSpeechAbove = 0.7f;
  static constexpr float kFinalConfidenceBelow = 0.35f;
  static constexpr float kInterimNoSpeechAbove = 0.8f;
  static constexpr float kInterimConfidenceBelow = 0.25f;
  static constexpr size_t kPromptEchoMinClauses = 3;
  static constexpr size_t kWordPairMinWords = 6;
  static constexpr int kWordPairLoopCount = 5;
  static constexpr size_t kWordTripleMinWords = 9;
  static constexpr int kWordTripleLoopCount = 3;
  static constexpr size_t kCharPairMinChars = 16;
  static constexpr int kCharPairLoopRun = 8;  // a run of equal pairs longer than this loops
};

// Splits at `sep` (bytes), keeping the normalised non-empty pieces.
std::vector<std::string> normalized_pieces(std::string_view text, std::string_view seps) {
  std::vector<std::string> out;
  size_t start = 0;
  // With <=, a text that ends in a separator gets one last empty piece, which is dropped; substr
  // at exactly size() is still valid.
  while (start <= text.size()) {
    size_t end = text.find_first_of(seps, start);
    if (end == std::string_view::npos) end = text.size();
    std::string n = normalize(text.substr(start, end - start));
    if (!n.empty()) out.push_back(std::move(n));
    start = end + 1;
  }
  return out;
}

// Estimates spoken length: a syllabic character or digit weighs 1, any other letter a third, and
// the rest nothing. "TOVI 2" gives 4/3 + 1, about 2.33. The syllabic test comes first because
// Hangul and kana are alphabetic too.
float speech_units(std::u32string_view chars) {
  uint32_t syllabic = 0;
  uint32_t other = 0;
  for (char32_t c : chars) {
    if (is_syllabic(c)) {
      ++syllabic;
    } else if (is_alphabetic(c)) {
      ++other;
    }
  }
  return static_cast<float>(syllabic) + static_cast<float>(other) / 3.0f;
}

bool low_confidence(float units, const FilterInput& in) {
  // Texts of 12 units or more skip both measurements. Interim decodes get looser bounds than final
  // ones, so they are refused less readily.
  if (!(units < Limits::kConfidenceCheckBelowUnits)) return false;
  const bool final = in.kind == stt::DecodeKind::kFinal;
  const float no_speech_above =
      final ? Limits::kFinalNoSpeechAbove : Limits::kInterimNoSpeechAbove;
  const float confidence_below =
      final ? Limits::kFinalConfidenceBelow : Limits::kInterimConfidenceBelow;
  if (in.no_speech_prob > no_speech_above) return true;
  return in.confidence && *in.confidence < confidence_below;
}

// True when each clause equals some prompt term in normalised form. Fewer than three clauses never
// count, so a speaker can still say one or two of the terms.
bool prompt_echo(std::string_view s, std::span<const std::string> words) {
  if (words.empty()) return false;
  const std::vector<std::string> clauses = normalized_pieces(s, ",");
  if (clauses.size() < Limits::kPromptEchoMinClauses) return false;
  return std::ranges::all_of(clauses, [&](const std::string& c) {
    return std::ranges::find(words, c) != words.end();
  });
}

struct WordRun {
  std::u32string_view words[3];
  bool operator==(const WordRun&) const = default;
};

struct WordRunHash {
  size_t operator()(const WordRun& r) const {
    std::hash<std::u32string_view> h;
    size_t seed = 0;
    for (const std::u32string_view w : r.words) {
      seed ^= h(w) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
    }
    return seed;
  }
};

// Whether some run of `len` neighbouring words occurs `limit` times.
bool word_runs_loop(const std::vector<std::u32string_view>& words, size_t len, int limit) {
  // For pairs the third word stays an empty view, so one key type serves both lengths. Runs
  // overlap: six equal words hold five equal pairs, which reaches the pair limit.
  std::unordered_map<WordRun, int, WordRunHash> counts;
  counts.reserve(words.size());
  for (size_t i = 0; i + len <= words.size(); ++i) {
    WordRun run;
    for (size_t k = 0; k < len; ++k) run.words[k] = words[i + k];
    if (++counts[run] >= limit) return true;
  }
  return false;
}

// Finds a two-character unit repeated back to back, with white space removed first so that spacing
// cannot hide it. Pairs are taken at even offsets, and nine equal pairs in a row, 18 characters,
// are needed to fire. An odd last character forms no pair.
bool char_pairs_loop(std::u32string_view chars) {
  std::u32string dense;
  for (char32_t c : chars) {
    if (!is_white_space(c)) dense.push_back(c);
  }
  if (dense.size() < Limits::kCharPairMinChars) return false;
  int run = 1;
  for (size_t i = 2; i < dense.size(); i += 2) {
    const bool complete = i + 1 < dense.size();
    if (complete && dense[i] == dense[i - 2] && dense[i + 1] == dense[i - 1]) {
      if (++run > Limits::kCharPairLoopRun) return true;
    } else {
      run = 1;
    }
  }
  return false;
}

bool repetition_loop(std::u32string_view chars) {
  std::vector<std::u32string_view> words;
  size_t i = 0;
  while (i < chars.size()) {
    while (i < chars.size() && is_white_space(chars[i])) ++i;
    const size_t start = i;
    while (i < chars.size() && !is_white_space(chars[i])) ++i;
    if (i > start) words.push_back(chars.substr(start, i - start));
  }
  if (words.size() >= Limits::kWordPairMinWords &&
      word_runs_loop(words, 2, Limits::kWordPairLoopCount)) {
    return true;
  }
  if (words.size() >= Limits::kWordTripleMinWords &&
      word_runs_loop(words, 3, Limits::kWordTripleLoopCount)) {
    return true;
  }
  return char_pairs_loop(chars);
}

// The first check that refuses the collapsed text `s`, if any.
std::optional<Rejection> first_refusal(const std::string& s, const FilterInput& input,
                                       std::span<const std::string> prompt_words) {
  // A text of symbols alone is not empty but normalises to nothing, so it is refused here as well.
  if (s.empty() || normalize(s).empty()) return Rejection::kEmpty;

  const std::u32string chars = decode_utf8_lossy(s);
  const float units = speech_units(chars);
  const float voiced = static_cast<float>(input.voiced_ms);
  // The slack lets short texts through: 2000 ms voiced allows 2 * 9 + 3 = 21 units, and no voiced
  // time still allows 3.
  if (units > voiced / 1000.0f * Limits::kUnitsPerVoicedSecond + Limits::kUnitsSlack) {
    return Rejection::kTooFast;
  }
  // The zero test guards the division. With 1000 ms voiced of 5000 ms the ratio is 0.2, so a text
  // of 7 units is refused.
  if (input.total_ms != 0 && units > Limits::kVoicedRatioMinUnits &&
      voiced / static_cast<float>(input.total_ms) < Limits::kMinVoicedRatio) {
    return Rejection::kLowVoicedRatio;
  }
  if (low_confidence(units, input)) return Rejection::kLowConfidence;
  if (prompt_echo(s, prompt_words)) return Rejection::kPromptEcho;
  if (repetition_loop(chars)) return Rejection::kRepetitionLoop;
  return std::nullopt;
}

}  // namespace

std::vector<std::string> prompt_words(std::string_view prompt) {
  return normalized_pieces(prompt, ",\n");
}

std::expected<std::string, Rejection> filter_text(std::string_view text, const FilterInput& input,
                                                  std::span<const std::string> prompt_words) {
  return screen_text(text, input, prompt_words).outcome;
}

Screened screen_text(std::string_view text, const FilterInput& input,
                     std::span<const std::string> prompt_words) {
  // The initial outcome is a placeholder that both branches below replace; collapsed keeps the
  // text as it was before brand normalisation.
  Screened screened{collapse_repeats(text), std::unexpected(Rejection::kEmpty)};
  const std::string& s = screened.collapsed;
  if (const std::optional<Rejection> refused = first_refusal(s, input, prompt_words)) {
    screened.outcome = std::unexpected(*refused);
  } else {
    screened.outcome = normalize_brand(s);
  }
  return screened;
}

}  // namespace rev
