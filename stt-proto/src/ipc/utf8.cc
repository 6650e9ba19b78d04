/*
 * Splits bytes into well-formed characters and ill-formed parts one step at a time; the whole-text
 * check repeats that step and stops at the first bad one.
 */
#include "ipc/utf8.h"

namespace stt {

Utf8Step utf8_step(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {1, true};
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // The narrowed second byte refuses overlongs (E0 80), surrogates (ED A0) and values above
    // U+10FFFF (F4 90).
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (size_t j = 1; j < length; ++j) {
    if (j >= text.size()) return {j, false};
    const auto b = static_cast<unsigned char>(text[j]);
    // The offending byte is not counted, so E2 41 gives length 1 and 41 is read next as a
    // character.
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) return {j, false};
  }
  return {length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text.substr(i));
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

}  // namespace stt
