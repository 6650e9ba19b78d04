/*
 * Checks two measures taken from single audio frames on hand-made values: the root mean square of
 * the samples, and the speech probability drawn from recent model outputs, with empty and NaN
 * input giving a plain zero.
 */
#include "runtime/frame_measures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace rev {
namespace {

TEST(FrameMeasures, Rms) {
  EXPECT_EQ(frame_rms({}), 0.0f);
  const std::vector<float> frame = {3.0f, -4.0f};
  // The squares 9 and 16 average to 12.5.
  EXPECT_FLOAT_EQ(frame_rms(frame), std::sqrt(12.5f));
}

TEST(FrameMeasures, SpeechProbabilityIsTheBestOfTheLastThree) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> probs;
    float want;
  };
  const Case cases[] = {
      {{}, 0.0f},
      {{0.2f}, 0.2f},
      {{0.9f, 0.1f, 0.2f, 0.3f}, 0.3f},  // older than the last three: ignored
      {{0.1f, nan, 0.4f}, 0.4f},
      {{nan, nan}, 0.0f},
      {{-0.5f}, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(newest_speech_probability(c.probs), c.want) << ::testing::PrintToString(c.probs);
  }
}

}  // namespace
}  // namespace rev
