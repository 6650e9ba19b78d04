/*
 * Walks UTF-8 text step by step and turns code points back into bytes. Validation and lossy
 * decoding share one step routine and advance by the length it reports, at least 1, so their loops
 * end on malformed input too. No state is kept between calls.
 */
#include "ipc/utf8.h"

namespace stt {

namespace {

// The step at `p`, of the `n` > 0 bytes there; inlined into both callers.
[[gnu::always_inline]] inline Utf8Step step_at(const char* p, size_t n) {
  const auto b0 = static_cast<unsigned char>(p[0]);
  if (b0 < 0x80) return {1, true, b0};
  size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t value = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    value = b0 & 0x0F;
    // After E0, a second byte below A0 would be an overlong form of a value under U+0800; after
    // ED, one above 9F would give a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t j = 1;
  for (; j < length && j < n; ++j) {
    const auto b = static_cast<unsigned char>(p[j]);
    if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) break;
    value = (value << 6) | (b & 0x3F);
  }
  // The byte that broke the sequence is not counted, so the next step starts on it: E2 82 61 gives
  // an invalid step of 2, then "a".
  if (j < length) return {j, false};
  return {length, true, value};
}

}  // namespace

Utf8Step utf8_step(std::string_view text) { return step_at(text.data(), text.size()); }

bool is_valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Utf8Step step = step_at(text.data() + i, text.size() - i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  // Enough room, since each character pushed uses up at least one byte.
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {  // ASCII, without a step
      out.push_back(static_cast<unsigned char>(bytes[i++]));
      continue;
    }
    const Utf8Step step = step_at(bytes.data() + i, bytes.size() - i);
    // An invalid step carries U+FFFD here by the default of its value field.
    out.push_back(step.value);
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string encode_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size() * 3);
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

}  // namespace stt
