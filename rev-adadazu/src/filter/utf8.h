#ifndef REV_FILTER_UTF8_H_
#define REV_FILTER_UTF8_H_

#include <string>
#include <string_view>
#include <vector>

namespace rev {

// Decodes UTF-8 into Unicode scalar values, replacing every invalid sequence
// (maximal subpart rule) with U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Encodes scalar values as UTF-8.
std::string encode_utf8(std::u32string_view chars);

// Appends one scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space characters at both ends.
std::u32string_view trim_white_space(std::u32string_view text);
std::string trim_white_space(std::string_view text);

}  // namespace rev

#endif  // REV_FILTER_UTF8_H_
