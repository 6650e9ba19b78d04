/*
 * Converts between precomposed Hangul syllables and compatibility jamo, using the arithmetic
 * layout of the Unicode syllable block. phonetic_key takes syllables apart, and append_recomposed
 * puts jamo together again behind text that is already there. The two are not exact inverses: the
 * key drops the silent initial, so "국어" becomes ㄱㅜㄱㅓ and comes back as "구거". The tables must keep
 * Unicode's order, because an entry's position is the index used in the arithmetic.
 */
#include "filter/hangul.h"

#include <array>
#include <optional>

#include "filter/utf8.h"

namespace rev {

namespace {

constexpr char32_t kSyllableFirst = 0xAC00;
constexpr char32_t kSyllableLast = 0xD7A3;
constexpr uint32_t kMedials = 21;
constexpr uint32_t kFinals = 28;
constexpr uint32_t kPerInitial = kMedials * kFinals;  // 588
constexpr uint32_t kSilentInitial = 11;               // ㅇ

constexpr std::array<char32_t, 19> kInitials = {
    U'ㄱ', U'ㄲ', U'ㄴ', U'ㄷ', U'ㄸ', U'ㄹ', U'ㅁ', U'ㅂ', U'ㅃ', U'ㅅ',
    U'ㅆ', U'ㅇ', U'ㅈ', U'ㅉ', U'ㅊ', U'ㅋ', U'ㅌ', U'ㅍ', U'ㅎ',
};

constexpr char32_t kFirstVowel = U'ㅏ';  // U+314F; the medials follow in order
constexpr char32_t kLastVowel = U'ㅣ';   // U+3163

// Finals by index; a cluster is spelled as its two basic consonants.
constexpr std::array<std::u32string_view, kFinals> kFinalSpelling = {
    U"",   U"ㄱ",  U"ㄲ", U"ㄱㅅ", U"ㄴ",  U"ㄴㅈ", U"ㄴㅎ", U"ㄷ",  U"ㄹ",  U"ㄹㄱ",
    U"ㄹㅁ", U"ㄹㅂ", U"ㄹㅅ", U"ㄹㅌ", U"ㄹㅍ", U"ㄹㅎ", U"ㅁ",  U"ㅂ",  U"ㅂㅅ", U"ㅅ",
    U"ㅆ",  U"ㅇ",  U"ㅈ", U"ㅊ",  U"ㅋ",  U"ㅌ",  U"ㅍ",  U"ㅎ",
};

// An empty spelling gives index 0, the syllable without a final.
std::optional<uint32_t> final_index(std::u32string_view spelling) {
  for (uint32_t i = 0; i < kFinals; ++i) {
    if (kFinalSpelling[i] == spelling) return i;
  }
  return std::nullopt;
}

// Consonant clusters such as ㄳ are not initials and give nullopt.
std::optional<uint32_t> initial_index(char32_t jamo) {
  for (uint32_t i = 0; i < kInitials.size(); ++i) {
    if (kInitials[i] == jamo) return i;
  }
  return std::nullopt;
}

bool is_jamo_vowel(char32_t c) { return c >= kFirstVowel && c <= kLastVowel; }

char32_t compose(uint32_t initial, uint32_t medial, uint32_t final) {
  return kSyllableFirst + (initial * kMedials + medial) * kFinals + final;
}

}  // namespace

bool is_hangul_syllable(char32_t c) { return c >= kSyllableFirst && c <= kSyllableLast; }

std::u32string phonetic_key(std::string_view word) {
  return phonetic_key(std::u32string_view(decode_utf8_lossy(word)));
}

std::u32string phonetic_key(std::u32string_view word) {
  std::u32string key;
  // A syllable yields at most four jamo: initial, medial and a two-part final.
  key.reserve(word.size() * 4);
  for (char32_t c : word) {
    if (!is_hangul_syllable(c)) continue;
    // The offset encodes (initial * 21 + medial) * 28 + final. "닭" has offset 1773: 1773 / 588 = 3
    // (ㄷ), the remaining 9 / 28 = 0 (ㅏ), and 1773 % 28 = 9 (ㄹㄱ).
    const uint32_t f = c - kSyllableFirst;
    const uint32_t initial = f / kPerInitial;
    if (initial != kSilentInitial) key.push_back(kInitials[initial]);
    key.push_back(kFirstVowel + (f % kPerInitial) / kFinals);
    key.append(kFinalSpelling[f % kFinals]);
  }
  return key;
}

// Reads left to right with at most two jamo of lookahead, and each pass consumes at least one. The
// last syllable already in `built` may change: "기" followed by ㄴ becomes "긴".
void append_recomposed(std::u32string& built, std::u32string_view jamo) {
  size_t j = 0;
  while (j < jamo.size()) {
    // Kept when the jamo is a vowel, which then starts a syllable by itself.
    uint32_t initial = kSilentInitial;
    if (!is_jamo_vowel(jamo[j])) {
      const bool before_vowel = j + 1 < jamo.size() && is_jamo_vowel(jamo[j + 1]);
      const std::optional<uint32_t> as_initial = initial_index(jamo[j]);
      if (!before_vowel || !as_initial) {
        // A final for the syllable before it, or a bare jamo.
        if (!built.empty() && is_hangul_syllable(built.back())) {
          const uint32_t f = built.back() - kSyllableFirst;
          std::u32string spelling(kFinalSpelling[f % kFinals]);
          spelling.push_back(jamo[j]);
          // The old final plus this consonant must spell a known final. ㄷㅏㄹㄱ first gives "달", then
          // ㄹ and ㄱ merge into "닭".
          if (const std::optional<uint32_t> merged = final_index(spelling)) {
            // Subtracting f % kFinals strips the old final before the merged one is added.
            built.back() = kSyllableFirst + f - f % kFinals + *merged;
            ++j;
            continue;
          }
        }
        built.push_back(jamo[j]);
        ++j;
        continue;
      }
      initial = *as_initial;
      ++j;
    }
    // jamo[j] is the vowel of a new syllable.
    const uint32_t medial = jamo[j] - kFirstVowel;
    uint32_t final = 0;
    size_t next = j + 1;
    const bool has_next = next < jamo.size();
    // A consonant directly before a vowel is left for the next syllable, so ㄱㅏㄴㅏ gives "가나" and
    // not "간" with a stray vowel.
    const bool next_starts_syllable =
        has_next && (is_jamo_vowel(jamo[next]) ||
                     (next + 1 < jamo.size() && is_jamo_vowel(jamo[next + 1])));
    if (has_next && !next_starts_syllable) {
      // ㄸ, ㅃ and ㅉ cannot be finals; they stay unread here, and the next pass appends them as bare
      // jamo.
      if (const std::optional<uint32_t> f = final_index(jamo.substr(next, 1))) {
        final = *f;
        ++next;
      }
    }
    built.push_back(compose(initial, medial, final));
    j = next;
  }
}

}  // namespace rev
