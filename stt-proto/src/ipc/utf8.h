#ifndef STT_PROTO_IPC_UTF8_H_
#define STT_PROTO_IPC_UTF8_H_

#include <cstddef>
#include <string_view>

namespace stt {

// One step through UTF-8 text.
struct Utf8Step {
  size_t length = 1;   // bytes the step covers, at least 1
  bool valid = false;  // whether they are one well-formed character
};

// The character at the start of the non-empty `text`: its length when it
// is well-formed (no overlongs, surrogates or values above U+10FFFF),
// otherwise the length of the maximal ill-formed part that one U+FFFD
// replaces under the Unicode standard's rule.
Utf8Step utf8_step(std::string_view text);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace stt

#endif  // STT_PROTO_IPC_UTF8_H_
