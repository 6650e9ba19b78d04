#include "filter/text.h"

#include <gtest/gtest.h>

#include <string>

namespace rev {
namespace {

TEST(TextFromBytes, CleansRecogniserBytes) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      // A syllable cut after two of its three bytes, at the end and in the middle.
      {"안녕\xED\x95", "안녕"},
      {"가\xEB\x82다", "가다"},
      // A validly encoded replacement character goes too.
      {"네\xEF\xBF\xBD요", "네요"},
      // Overlong form, lone continuation byte, byte that never starts UTF-8.
      {"a\xC0\xAF" "b\x80" "c\xFF", "abc"},
      // White_Space beyond ASCII is trimmed at the ends and kept inside.
      {"\xC2\xA0\xE3\x80\x80 오늘\xE3\x80\x80회의 \t\n", "오늘\xE3\x80\x80회의"},
      // Trimming happens after the broken bytes are gone.
      {" \xED\x95 네 \xED", "네"},
      {" \t\r\n\xE3\x80\x80", ""},
      {"", ""},
      {"Hello", "Hello"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_from_bytes(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace rev
