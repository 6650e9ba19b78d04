/*
 * Works on decoded code points, so neither removal nor trimming can split a multi-byte character.
 */
#include "filter/text.h"

#include <algorithm>

#include "filter/utf8.h"

namespace rev {

std::string text_from_bytes(std::string_view bytes) {
  std::u32string chars = decode_utf8_lossy(bytes);
  std::erase(chars, U'\uFFFD');
  return encode_utf8(trim_white_space(std::u32string_view(chars)));
}

}  // namespace rev
