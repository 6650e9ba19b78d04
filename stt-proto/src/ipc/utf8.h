// UTF-8 read and written by the rules of the Unicode standard: the one
// decoder of the project, for the wire and for the text filters alike.
#ifndef STT_PROTO_IPC_UTF8_H_
#define STT_PROTO_IPC_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace stt {

// One step through UTF-8 text.
struct Utf8Step {
  size_t length = 1;         // bytes the step covers, at least 1
  bool valid = false;        // whether they are one well-formed character
  char32_t value = 0xFFFD;   // the character when valid, else U+FFFD
};

// The character at the start of the non-empty `text`: its length and value
// when it is well-formed (no overlongs, surrogates or values above
// U+10FFFF), otherwise the length of the maximal ill-formed part that one
// U+FFFD replaces under the Unicode standard's rule.
Utf8Step utf8_step(std::string_view text);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// Decodes UTF-8 into Unicode scalar values, replacing every ill-formed part
// (by the rule of utf8_step) with U+FFFD.
std::u32string decode_utf8_lossy(std::string_view bytes);

// Appends one scalar value as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Encodes scalar values as UTF-8.
std::string encode_utf8(std::u32string_view chars);

}  // namespace stt

#endif  // STT_PROTO_IPC_UTF8_H_
