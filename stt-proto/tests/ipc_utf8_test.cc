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
  };
  const Case cases[] = {
      {"a", 1, true},
      {"\xc3\xa9", 2, true},
      {"\xea\xb0\x80", 3, true},
      {"\xf0\x9f\x8e\xa4", 4, true},
      {"\xf4\x8f\xbf\xbf", 4, true},  // U+10FFFF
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
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("ko 한국어 \xf0\x9f\x8e\xa4"));
  EXPECT_FALSE(is_valid_utf8("ko \xed\x95"));
}

}  // namespace
}  // namespace stt
