/*
 * Reduces texts to forms that can be compared for equality: normalize keeps only letters and
 * numbers, while piece_key removes a fixed set of separators and keeps the rest.
 */
#include "filter/normalize.h"

#include "filter/char_class.h"
#include "filter/utf8.h"

namespace rev {

std::string normalize(std::string_view text) {
  std::u32string kept;
  for (char32_t c : decode_utf8_lossy(text)) {
    if (is_alphabetic(c) || is_numeric(c)) append_full_lower(kept, c);
  }
  return encode_utf8(kept);
}

std::u32string piece_key(std::string_view text) {
  return piece_key(std::u32string_view(decode_utf8_lossy(text)));
}

std::u32string piece_key(std::u32string_view chars) {
  std::u32string key;
  for (char32_t c : chars) {
    if (is_white_space(c) || is_ascii_punctuation(c)) continue;
    if (c == U'\uFF01' || c == U'\uFF0C' || c == U'\uFF1F' || c == U'\u3002') continue;
    // Only ASCII is lowered, so "É" and "é" keep different keys here.
    key.push_back(c >= U'A' && c <= U'Z' ? c + 0x20 : c);
  }
  return key;
}

}  // namespace rev
