/*
 * Checks a settings value shared between threads: callers read it through a callback, copy it or
 * replace it whole. An exception inside a reader's callback breaks the holder for good, after
 * which each of these calls reports failure.
 */
#include "config/shared_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace rev {
namespace {

SessionConfig with_prompt(std::string prompt) {
  return SessionConfig{.languages = {"ko"}, .prompt = std::move(prompt)};
}

TEST(SharedConfig, ReadsAndReplaces) {
  SharedConfig shared(with_prompt("first"));
  std::string seen;
  EXPECT_TRUE(shared.read([&](const SessionConfig& c) { seen = c.prompt; }));
  EXPECT_EQ(seen, "first");
  EXPECT_TRUE(shared.replace(with_prompt("second")));
  EXPECT_EQ(shared.copy(), with_prompt("second"));
  EXPECT_FALSE(shared.broken());
}

TEST(SharedConfig, AFailingHolderBreaksItForGood) {
  SharedConfig shared(with_prompt("first"));
  // The exception stays inside read(), which turns it into a false result.
  EXPECT_FALSE(shared.read([](const SessionConfig&) { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(shared.broken());

  bool ran = false;
  EXPECT_FALSE(shared.read([&](const SessionConfig&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(shared.replace(with_prompt("second")));
  EXPECT_EQ(shared.copy(), std::nullopt);
}

// The two values differ in languages, prompt, fixed words and device, so a copy mixing old and new
// fields equals neither.
TEST(SharedConfig, ReadersNeverSeeAHalfWrittenValue) {
  const SessionConfig a{.languages = {"ko", "en"}, .prompt = std::string(200, 'a'),
                        .fixed_words = {"해바라기"}, .device = "USB Mic"};
  const SessionConfig b{.languages = {"ja"}, .prompt = std::string(300, 'b')};
  SharedConfig shared(a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) shared.replace(i % 2 ? a : b);
    done = true;
  });
  // Needs no atomic, as only this thread touches it; a missing copy counts as torn too.
  int torn = 0;
  while (!done) {
    const std::optional<SessionConfig> c = shared.copy();
    if (!c || (*c != a && *c != b)) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace rev
