// Repeated pieces of a text: found, and collapsed to one.
#ifndef REV_FILTER_REPEATS_H_
#define REV_FILTER_REPEATS_H_

#include <span>
#include <string>
#include <string_view>

namespace rev {

// Whether `piece` repeats one of the `earlier` keys (made by piece_key). A
// key of up to 3 characters must equal an earlier key; a longer key also
// matches an earlier key of at least 4 characters within a Levenshtein
// distance of a fifth of the longer length (1 - d/m >= 0.8 in float).
bool repeats_earlier(std::string_view piece, std::span<const std::u32string> earlier);

// Drops every clause (text up to and including a clause delimiter, or the
// undelimited tail) that repeats an earlier kept clause. Unchanged text comes
// back only trimmed; changed text has its whitespace runs joined to single
// spaces and, when the text ended with a delimiter, ends with that delimiter
// once. "네. 네. 네." gives "네."; "좋아요, 좋아요." gives "좋아요.".
std::string collapse_repeats(std::string_view text);

}  // namespace rev

#endif  // REV_FILTER_REPEATS_H_
