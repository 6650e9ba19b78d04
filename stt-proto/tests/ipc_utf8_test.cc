#include <gtest/gtest.h>

#include <string>

#include "ipc/utf8.h"

namespace stt {
namespace {

TEST(Utf8, StepsOverCharactersAndMaximalIllFormedParts) {
  struct Case {
    std::string text;
    size_t length;
    bool valid;
    char32_t value = 0xFFFD;
  };
  const Case cases[] = {
      {"a", 1, true, U'a'},
      {"\xc3\xa9", 2, true, U'\u00E9'},
      {"\xea\xb0\x80", 3, true, U'\uAC00'},
      {"\xf0\x9f\x8e\xa4", 4, true, U'\U0001F3A4'},
      {"\xf4\x8f\xbf\xbf", 4, true, U'\U0010FFFF'},
      {"\x80", 1, false},             // continuation byte alone
      {"\xc0\xaf", 1, false},         // overlong lead
      {"\xe0\x80\x80", 1, false},     // overlong: second byte out of range
      {"\xf0\x80\x80\x80", 1, false}, // overlong four-byte form of U+0000
      {"\xf0\x8f\xbf\xbf", 1, false}, // overlong four-byte form of U+FFFF
      {"\xed\xa0\x80", 1, false},     // surrogate
      {"\xf4\x90\x80\x80", 1, false}, // above U+10FFFF
      {"\xf5", 1, false},
      {"\xe2\x82", 2, false},         // cut off after two of three bytes
      {"\xf0\x9f\x8e" "a", 3, false},
  };
  for (const Case& c : cases) {
    const Utf8Step step = utf8_step(c.text);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.text);
    EXPECT_EQ(step.value, c.value) << testing::PrintToString(c.text);
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("ko 한국어 \xf0\x9f\x8e\xa4"));
  EXPECT_FALSE(is_valid_utf8("ko \xed\x95"));
}

TEST(Utf8, DecodesEveryLengthAndReplacesMaximalSubparts) {
  EXPECT_EQ(decode_utf8_lossy("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"), U"a\u00E9\u20AC\U0001F3B5");
  // A truncated four-byte sequence is one replacement; a surrogate encoding is three.
  EXPECT_EQ(decode_utf8_lossy("\xF0\x9F\x8Ex"), U"\uFFFDx");
  EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), U"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(encode_utf8(U"a\u00E9\u20AC\U0001F3B5"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5");
}

}  // namespace
}  // namespace stt
