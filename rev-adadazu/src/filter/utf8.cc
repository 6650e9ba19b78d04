/*
 * Trims Unicode white space from text; the UTF-8 overload decodes, trims a view of the characters
 * and encodes that, so ill-formed bytes come back as U+FFFD.
 */
#include "filter/utf8.h"

#include <unicode/uchar.h>

namespace rev {

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::u32string_view trim_white_space(std::u32string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_white_space(text[b])) ++b;
  while (e > b && is_white_space(text[e - 1])) --e;
  return text.substr(b, e - b);
}

std::string trim_white_space(std::string_view text) {
  std::u32string chars = decode_utf8_lossy(text);
  return encode_utf8(trim_white_space(std::u32string_view(chars)));
}

}  // namespace rev
