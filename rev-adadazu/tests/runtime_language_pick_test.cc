/*
 * Checks that accept_detection returns the detected code from a score of 0.6f up, and otherwise
 * the fallback.
 */
#include "runtime/language_pick.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace rev {
namespace {

const float kPositiveNaN = std::copysign(std::numeric_limits<float>::quiet_NaN(), 1.0f);

TEST(AcceptDetection, TrustsAtLeastPointSix) {
  using Detected = std::optional<std::pair<std::string, float>>;
  EXPECT_EQ(accept_detection(Detected{{"en", 0.6f}}, "ko"), "en");
  EXPECT_EQ(accept_detection(Detected{{"en", 0.99f}}, "ko"), "en");
  // The largest float below 0.6f: one step under the bound already falls back.
  EXPECT_EQ(accept_detection(Detected{{"en", std::nextafter(0.6f, 0.0f)}}, "ko"), "ko");
  EXPECT_EQ(accept_detection(Detected{{"en", 0.59f}}, "ko"), "ko");
  // NaN compares false with any number, so rejecting only scores below 0.6f would let it through.
  EXPECT_EQ(accept_detection(Detected{{"en", kPositiveNaN}}, "ko"), "ko");
  EXPECT_EQ(accept_detection(std::nullopt, "ko"), "ko");
}

}  // namespace
}  // namespace rev
