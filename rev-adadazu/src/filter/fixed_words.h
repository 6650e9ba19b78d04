// The user's fixed words, restored where a text has a word that sounds like one.
#ifndef REV_FILTER_FIXED_WORDS_H_
#define REV_FILTER_FIXED_WORDS_H_

#include <span>
#include <string>
#include <string_view>

namespace rev {

// Restores the user's fixed words at the start of Hangul runs (stretches of
// consecutive syllables) that sound like them. Only fixed words of at least
// two Hangul syllables and nothing else take part, tried in list order. A
// word matches a run whose jamo spelling begins with the word's jamo (unless
// the run already begins with the word itself), or, for words of at least
// three syllables and five jamo, begins with it but for one substituted
// jamo. The first match replaces the run by the word followed by the run's
// remaining jamo recomposed into syllables, so a particle survives:
// with "해바라기", "헤바라기를" gives "해바라기를".
std::string correct_fixed_words(std::string_view text, std::span<const std::string> fixed_words);

}  // namespace rev

#endif  // REV_FILTER_FIXED_WORDS_H_
