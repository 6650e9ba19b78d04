// Hangul syllables and the phonetic keys that compare them by sound.
#ifndef REV_FILTER_HANGUL_H_
#define REV_FILTER_HANGUL_H_

#include <string>
#include <string_view>

namespace rev {

// A precomposed Hangul syllable, U+AC00 to U+D7A3.
bool is_hangul_syllable(char32_t c);

// The jamo spelling of a word of Hangul syllables, in compatibility jamo:
// per syllable the initial (left out when it is the silent ㅇ), the medial
// and the final, a cluster final as its two consonants. "해바라기" gives
// ㅎㅐㅂㅏㄹㅏㄱㅣ, "여우" gives ㅕㅜ, "닭" gives ㄷㅏㄹㄱ. Characters that
// are not syllables are skipped.
std::u32string phonetic_key(std::string_view word);
std::u32string phonetic_key(std::u32string_view word);

// Turns jamo back into syllables appended to `built`: a vowel starts a
// syllable (silent ㅇ when no consonant precedes it), a consonant before a
// vowel is its initial, a single consonant between a vowel and a consonant
// (or at the end) is a final, and a consonant that follows a syllable is
// merged into its final (ㄹ then ㅁ gives ㄹㅁ). A consonant that fits
// nowhere is appended as a bare jamo.
void append_recomposed(std::u32string& built, std::u32string_view jamo);

}  // namespace rev

#endif  // REV_FILTER_HANGUL_H_
