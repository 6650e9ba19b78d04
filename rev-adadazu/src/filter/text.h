// Clean text from the recogniser's bytes.
#ifndef REV_FILTER_TEXT_H_
#define REV_FILTER_TEXT_H_

#include <string>
#include <string_view>

namespace rev {

// Turns recogniser bytes into clean text: UTF-8 decoded with invalid
// sequences replaced, every U+FFFD removed, White_Space trimmed at both ends.
std::string text_from_bytes(std::string_view bytes);

}  // namespace rev

#endif  // REV_FILTER_TEXT_H_
