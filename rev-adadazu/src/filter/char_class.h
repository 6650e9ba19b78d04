// Unicode character classes the filters test characters against.
#ifndef REV_FILTER_CHAR_CLASS_H_
#define REV_FILTER_CHAR_CLASS_H_

#include <string>

namespace rev {

// Unicode Alphabetic property.
bool is_alphabetic(char32_t c);

// General category Nd, Nl or No.
bool is_numeric(char32_t c);

// Ends a clause: ! , . ; ? and the full-width ！ ， ？ and the ideographic 。
bool is_clause_delimiter(char32_t c);

// Printable ASCII that is neither a letter, a digit nor a space.
bool is_ascii_punctuation(char32_t c);

// Counts as one speech unit: Hangul, kana, CJK ideographs, Thai, any numeric.
bool is_syllabic(char32_t c);

// Appends the full lower-case mapping of one character, without context
// rules (so a lone capital sigma always becomes σ) and without locale rules.
void append_full_lower(std::u32string& out, char32_t c);

}  // namespace rev

#endif  // REV_FILTER_CHAR_CLASS_H_
