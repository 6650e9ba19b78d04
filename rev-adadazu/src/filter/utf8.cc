/*
 * Converts between UTF-8 bytes and code points and trims white space on the decoded form. Decoding
 * accepts any bytes: malformed input turns into U+FFFD instead of an error, so decoding and
 * encoding again does not restore such bytes. The byte version of the trim takes that round trip,
 * while the code point version only narrows a view.
 */
#include "filter/utf8.h"

#include <unicode/uchar.h>

namespace rev {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::u32string decode_utf8_lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(b0);
      ++i;
      continue;
    }
    // Length and valid range of the second byte, per the well-formed table.
    size_t len = 0;
    // The narrowed second-byte ranges reject overlong forms (after E0 and F0), surrogates (after
    // ED) and values above U+10FFFF (after F4).
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2; cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3; cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4; cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // j counts the bytes accepted so far, lead byte included. E2 82 41 stops at j = 2, so one
    // U+FFFD replaces E2 82 and decoding resumes at 41, which yields "A".
    size_t j = 1;
    for (; j < len; ++j) {
      if (i + j >= n) break;
      const auto b = static_cast<unsigned char>(bytes[i + j]);
      const unsigned char l = j == 1 ? lo : 0x80;
      const unsigned char h = j == 1 ? hi : 0xBF;
      if (b < l || b > h) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (j == len) {
      out.push_back(cp);
      i += len;
    } else {
      // The maximal valid prefix becomes one replacement character.
      out.push_back(kReplacement);
      i += j;
    }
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
  // Only a starting capacity: four-byte characters can still make the string grow.
  out.reserve(chars.size() * 3);
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::u32string_view trim_white_space(std::u32string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_white_space(text[b])) ++b;
  while (e > b && is_white_space(text[e - 1])) --e;
  // The result points into the caller's characters, so it must not outlive them; all-white input
  // gives an empty view.
  return text.substr(b, e - b);
}

std::string trim_white_space(std::string_view text) {
  std::u32string chars = decode_utf8_lossy(text);
  return encode_utf8(trim_white_space(std::u32string_view(chars)));
}

}  // namespace rev
