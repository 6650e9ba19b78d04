/*
 * Repairs misheard words by sound: each run of Hangul syllables is spelled out with phonetic_key,
 * compared with the keys of the eligible fixed words, and on a hit rebuilt with append_recomposed.
 * A run is changed at most once, at its start, and characters outside runs are copied over. When
 * no fixed word is eligible, the text is returned before the lossy decoding can alter it.
 */
#include "filter/fixed_words.h"

#include <algorithm>
#include <vector>

#include "filter/hangul.h"
#include "filter/utf8.h"

namespace rev {

namespace {

constexpr size_t kMinSyllables = 2;
constexpr size_t kFuzzyMinSyllables = 3;
constexpr size_t kFuzzyMinJamo = 5;

struct Eligible {
  std::u32string word;
  std::u32string key;
};

std::vector<Eligible> eligible_words(std::span<const std::string> fixed_words) {
  std::vector<Eligible> out;
  for (const std::string& w : fixed_words) {
    std::u32string chars = decode_utf8_lossy(w);
    if (chars.size() < kMinSyllables || !std::ranges::all_of(chars, is_hangul_syllable)) continue;
    std::u32string key = phonetic_key(std::u32string_view(chars));
    out.push_back({std::move(chars), std::move(key)});
  }
  return out;
}

bool matches(const Eligible& w, std::u32string_view run, std::u32string_view run_key) {
  if (run_key.size() < w.key.size()) return false;
  const std::u32string_view prefix = run_key.substr(0, w.key.size());
  // Equal sound with different spelling is a hit: "구거" and "국어" share the key ㄱㅜㄱㅓ. A run already
  // starting with the word is left for later words to try.
  if (prefix == w.key) return !run.starts_with(w.word);
  if (w.word.size() < kFuzzyMinSyllables || w.key.size() < kFuzzyMinJamo) return false;
  // Compares position by position, so a dropped or inserted jamo shifts the rest and usually
  // counts as several differences.
  size_t differences = 0;
  for (size_t i = 0; i < prefix.size() && differences < 2; ++i) {
    if (prefix[i] != w.key[i]) ++differences;
  }
  return differences == 1;
}

}  // namespace

std::string correct_fixed_words(std::string_view text, std::span<const std::string> fixed_words) {
  const std::vector<Eligible> words = eligible_words(fixed_words);
  if (words.empty()) return std::string(text);

  const std::u32string chars = decode_utf8_lossy(text);
  std::u32string out;
  out.reserve(chars.size());
  size_t i = 0;
  while (i < chars.size()) {
    if (!is_hangul_syllable(chars[i])) {
      out.push_back(chars[i++]);
      continue;
    }
    size_t end = i;
    while (end < chars.size() && is_hangul_syllable(chars[end])) ++end;
    const std::u32string_view run = std::u32string_view(chars).substr(i, end - i);
    const std::u32string run_key = phonetic_key(run);
    const auto hit = std::ranges::find_if(
        words, [&](const Eligible& w) { return matches(w, run, run_key); });
    if (hit == words.end()) {
      out.append(run);
    } else {
      std::u32string built = hit->word;
      // The key's length marks where the word ends in the run: "헤바라기를" leaves ㄹㅡㄹ, which becomes
      // "를".
      append_recomposed(built, std::u32string_view(run_key).substr(hit->key.size()));
      out.append(built);
    }
    i = end;
  }
  return encode_utf8(out);
}

}  // namespace rev
