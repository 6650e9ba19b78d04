#include <gtest/gtest.h>

#include <string>

#include "ipc/messages.h"

namespace stt {
namespace {

// Bytes that are not UTF-8 (a device name or a message taken from outside)
// must still give a line of JSON: each maximal ill-formed sequence becomes
// one U+FFFD, the rest is kept. Found by event-line-fuzz.
TEST(EventLineBytes, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"`\x8a\xe0", "`" + kFffd + kFffd},                // lone continuation, cut-off lead
      {"Mic \xe9t\xe9", "Mic " + kFffd + "t" + kFffd},  // Latin-1
      {"\xed\xa0\x80", kFffd + kFffd + kFffd},           // encoded surrogate
      {"\xc0\xaf", kFffd + kFffd},                       // overlong "/"
      {"\xf4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"\xe2\x82", kFffd},                               // one truncated sequence
      {"\xea\xb0\x80\xe2\x82" "a", "\xea\xb0\x80" + kFffd + "a"},
      {"\xf0\x9f\x8e\xa4 \xff", "\xf0\x9f\x8e\xa4 " + kFffd},
  };
  for (const auto& [bytes, written] : cases) {
    const Event event{InputDevicesEvent{{{bytes, true}}}};
    EXPECT_EQ(event.to_line(),
              R"({"event":"input_devices","devices":[{"name":")" + written +
                  R"(","isDefault":true}]})" "\n")
        << testing::PrintToString(bytes);
  }
}

}  // namespace
}  // namespace stt
