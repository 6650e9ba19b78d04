// Text as the filters see it: Unicode scalar values, through the protocol
// library's UTF-8 decoder and encoder, and Unicode white space.
#ifndef REV_FILTER_UTF8_H_
#define REV_FILTER_UTF8_H_

#include <string>
#include <string_view>

#include "ipc/utf8.h"

namespace rev {

// The decoder and encoder (ipc/utf8.h): an ill-formed part of the bytes
// decodes to one U+FFFD by the maximal subpart rule.
using stt::append_utf8;
using stt::decode_utf8_lossy;
using stt::encode_utf8;

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes White_Space characters at both ends.
std::u32string_view trim_white_space(std::u32string_view text);
std::string trim_white_space(std::string_view text);

}  // namespace rev

#endif  // REV_FILTER_UTF8_H_
