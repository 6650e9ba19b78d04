// Comparison forms of texts, for telling repeats and matches apart from spelling.
#ifndef REV_FILTER_NORMALIZE_H_
#define REV_FILTER_NORMALIZE_H_

#include <string>
#include <string_view>

namespace rev {

// Comparison form of a text: only its alphabetic and numeric characters,
// each replaced by its full lower case, joined without separators.
// "Hello, World 2!" gives "helloworld2"; a text of symbols gives "".
std::string normalize(std::string_view text);

// Comparison key of one clause: every character except whitespace, ASCII
// punctuation and the full-width ！ ， ？ and 。, with ASCII capitals lowered.
// Other symbols ("♪") and other punctuation stay.
std::u32string piece_key(std::string_view text);
std::u32string piece_key(std::u32string_view chars);

}  // namespace rev

#endif  // REV_FILTER_NORMALIZE_H_
