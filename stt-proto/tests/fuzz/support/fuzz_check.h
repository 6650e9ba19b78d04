#ifndef STT_PROTO_TESTS_FUZZ_SUPPORT_FUZZ_CHECK_H_
#define STT_PROTO_TESTS_FUZZ_SUPPORT_FUZZ_CHECK_H_

// Checks for the fuzz targets: a failed check prints what was expected and
// aborts, which libFuzzer reports as a crash with the input saved.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <unicode/unistr.h>

#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) {                                                         \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (false)

namespace fuzz {

// Whether the bytes are well-formed UTF-8, by ICU: ill-formed sequences
// would come back from its conversion as U+FFFD, changed.
inline bool is_utf8(std::string_view s) {
  std::string back;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toUTF8String(back);
  return back == s;
}

}  // namespace fuzz

#endif  // STT_PROTO_TESTS_FUZZ_SUPPORT_FUZZ_CHECK_H_
