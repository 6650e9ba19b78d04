// The rewriting of an accepted text before it is sent.
#ifndef REV_FILTER_SENT_TEXT_H_
#define REV_FILTER_SENT_TEXT_H_

#include <span>
#include <string>
#include <string_view>

namespace rev {

// The text to send for one that filter_text accepted (and so has already
// brand-normalised): the user's fixed words restored (correct_fixed_words)
// and, where that rewrote the text, its brand spellings normalised again, as
// a restored word may contain one. Gives what normalize_brand of
// correct_fixed_words gives.
std::string text_to_send(std::string_view accepted, std::span<const std::string> fixed_words);

}  // namespace rev

#endif  // REV_FILTER_SENT_TEXT_H_
