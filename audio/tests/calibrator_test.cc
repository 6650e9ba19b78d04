#include "noise_floor/calibrator.h"

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace audio {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kQuiet = 0.05f;   // VAD probability of a quiet frame
constexpr float kVoiced = 0.9f;

// A calibrator published from fifteen quiet frames at `floor`.
Calibrator calibrated_at(float floor) {
  Calibrator c(100);
  for (int i = 0; i < 17; ++i) c.feed(floor, kQuiet, false);
  EXPECT_TRUE(c.calibration().has_value());
  return c;
}

TEST(CalibrationForFloor, Table) {
  struct Case {
    float f;
    float floor;
    float gate;
    float vad;
  };
  const Case cases[] = {
      {0.001f, 0.001f, 0.004f, 0.5f},       // -60 dBFS
      {0.01f, 0.01f, 0.02f, 0.68f},         // -40 dBFS
      {0.04f, 0.04f, 0.05f, 0.8f},          // about -28 dBFS
      {0.0f, 0.00001f, 0.004f, 0.5f},       // below the floor clamp
      {kNan, 0.00001f, 0.004f, 0.5f},
      {0.0031623f, 0.0031623f, 0.0063246f, 0.56f},  // -50 dBFS
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    const Calibration got = calibration_for_floor(c.f);
    EXPECT_FLOAT_EQ(got.floor, c.floor);
    EXPECT_NEAR(got.gate, c.gate, 1e-6f);
    EXPECT_NEAR(got.vad_threshold, c.vad, 1e-5f);
  }
}

TEST(Calibrator, PublishesAtSeventeenthFrameFromMedianOfQuietFramesAfterWarmup) {
  Calibrator c(100);
  // The two warm-up frames would pull the median down if they were kept.
  EXPECT_FALSE(c.feed(0.0001f, kQuiet, false));
  EXPECT_FALSE(c.feed(0.0001f, kQuiet, false));
  // Fifteen quiet frames at 0.010, 0.011, ... in shuffled order, with a
  // loud non-quiet frame in between that is not part of the median.
  const int order[] = {7, 3, 12, 0, 14, 9, 1, 5, 11, 2, 13, 6, 10, 4, 8};
  for (int k = 0; k < 15; ++k) {
    if (k == 5) {
      EXPECT_FALSE(c.feed(0.2f, kVoiced, false));
    }
    const auto got = c.feed(0.010f + 0.001f * order[k], kQuiet, false);
    if (k < 14) {
      EXPECT_FALSE(got) << k;
    } else {
      ASSERT_TRUE(got);
      EXPECT_FLOAT_EQ(got->floor, 0.017f);  // 8th smallest
      EXPECT_FLOAT_EQ(got->gate, 0.034f);
    }
  }
}

TEST(Calibrator, PublishesAtTimeLimitFromFifthPercentile) {
  Calibrator c(100);
  // The VAD never goes below 0.15 (exactly 0.15 is not quiet).
  std::optional<Calibration> got;
  int frame = 0;
  for (; frame < 102 && !got; ++frame) {
    got = c.feed(0.001f * static_cast<float>(102 - frame), 0.15f, false);
  }
  ASSERT_TRUE(got);
  EXPECT_EQ(frame, 102);
  // Collected levels: 0.100 down to 0.001; index 100 / 20 = 5 is the 6th smallest.
  EXPECT_FLOAT_EQ(got->floor, 0.006f);
}

TEST(Calibrator, AbsentVadIsQuietAndNanVadIsNot) {
  Calibrator absent(100);
  std::optional<Calibration> got;
  for (int i = 0; i < 17; ++i) got = absent.feed(0.01f, std::nullopt, false);
  EXPECT_TRUE(got);

  Calibrator nan(100);
  for (int i = 0; i < 101; ++i) EXPECT_FALSE(nan.feed(0.01f, kNan, false));
  EXPECT_TRUE(nan.feed(0.01f, kNan, false));  // time limit
}

TEST(Calibrator, MedianUsesTotalOrderWithNanLevels) {
  // Twelve levels 0.001 .. 0.012 and three NaN levels: NaN sorts last, so
  // the element at index 7 is 0.008 whatever the arrival order.
  const std::vector<float> arrivals[] = {
      {0.012f, 0.011f, 0.010f, 0.009f, 0.008f, 0.007f, 0.006f, kNan, 0.005f, 0.004f, 0.003f,
       0.002f, 0.001f, kNan, kNan},
      {0.001f, kNan, 0.012f, 0.002f, kNan, 0.011f, 0.003f, kNan, 0.010f, 0.004f, 0.009f, 0.005f,
       0.008f, 0.006f, 0.007f},
  };
  for (const auto& levels : arrivals) {
    Calibrator c(100);
    c.feed(0.0f, kQuiet, false);
    c.feed(0.0f, kQuiet, false);
    std::optional<Calibration> got;
    for (float v : levels) got = c.feed(v, kQuiet, false);
    ASSERT_TRUE(got);
    EXPECT_FLOAT_EQ(got->floor, 0.008f);
  }
}

TEST(Calibrator, DefaultsDecideUntilFirstPublication) {
  Calibrator c(100);
  for (int i = 0; i < 101; ++i) {
    ASSERT_FALSE(c.feed(0.3f, kVoiced, false));
    EXPECT_TRUE(c.is_speech(0.004f, 0.5f));
    EXPECT_FALSE(c.is_speech(0.0039f, 0.5f));
    EXPECT_FALSE(c.is_speech(0.004f, 0.49f));
  }
  EXPECT_FALSE(c.is_speech(kNan, 0.9f));
  EXPECT_FALSE(c.is_speech(0.3f, kNan));
}

// Below the gate only once calibrated, and never at the gate itself: a
// frame there can still be speech.
TEST(Calibrator, BelowGateOnlyOnceCalibratedAndStrictlyBelow) {
  Calibrator calibrating(100);
  for (int i = 0; i < 16; ++i) calibrating.feed(0.01f, kQuiet, false);
  EXPECT_FALSE(calibrating.below_gate(0.0f));

  const Calibrator c = calibrated_at(0.01f);  // gate 0.02
  struct Case {
    float rms;
    bool below;
  };
  for (const Case k : {Case{0.0f, true}, Case{0.0199f, true}, Case{0.02f, false},
                       Case{0.5f, false}, Case{kNan, false}}) {
    EXPECT_EQ(c.below_gate(k.rms), k.below) << k.rms;
    if (k.below) {
      EXPECT_FALSE(c.is_speech(k.rms, 1.0f)) << k.rms;
    }
  }
}

TEST(Calibrator, FollowsFloorAndPublishesOnlyPastFivePercent) {
  Calibrator c = calibrated_at(0.01f);  // gate 0.02
  // Quiet frames at 0.02: the average creeps up, 0.995^k of the way, and
  // the gate crosses 5 % (0.021) at the 11th frame.
  for (int k = 1; k <= 10; ++k) {
    EXPECT_FALSE(c.feed(0.02f, kQuiet, false)) << k;
    // The stored gate holds: an averaging gate would already exceed 0.02.
    EXPECT_TRUE(c.is_speech(0.02f, 0.9f)) << k;
  }
  EXPECT_NEAR(c.calibration()->floor, 0.02f - 0.01f * std::pow(0.995f, 10.0f), 1e-6f);
  const auto got = c.feed(0.02f, kQuiet, false);
  ASSERT_TRUE(got);
  EXPECT_NEAR(got->floor, 0.02f - 0.01f * std::pow(0.995f, 11.0f), 1e-6f);
  EXPECT_NEAR(got->gate, 2.0f * got->floor, 1e-6f);
  EXPECT_FALSE(c.is_speech(0.02f, 0.9f));
}

TEST(Calibrator, UtteranceAndVoicedFramesNeverMoveTheFloor) {
  Calibrator c = calibrated_at(0.01f);
  for (int i = 0; i < 500; ++i) {
    EXPECT_FALSE(c.feed(0.04f, kQuiet, true));
    EXPECT_FALSE(c.feed(0.04f, 0.15f, false));
    EXPECT_FALSE(c.feed(0.04f, kNan, false));
  }
  EXPECT_FLOAT_EQ(c.calibration()->floor, 0.01f);
  EXPECT_FLOAT_EQ(c.calibration()->gate, 0.02f);
}

TEST(Calibrator, RescaleScalesWhatWasLearned) {
  // Calibrated: the floor and thresholds follow the ratio at once.
  Calibrator calibrated = calibrated_at(0.01f);
  calibrated.rescale(2.0f);
  EXPECT_FLOAT_EQ(calibrated.calibration()->floor, 0.02f);
  EXPECT_FLOAT_EQ(calibrated.calibration()->gate, 0.04f);
  calibrated.rescale(0.0000001f);
  EXPECT_FLOAT_EQ(calibrated.calibration()->floor, 0.00001f);

  // Calibrating: the collected levels are scaled, so fourteen frames at
  // 0.01 before a doubling and one at 0.02 after publish a floor of 0.02.
  Calibrator calibrating(100);
  for (int i = 0; i < 16; ++i) calibrating.feed(0.01f, kQuiet, false);
  calibrating.rescale(2.0f);
  const auto got = calibrating.feed(0.02f, kQuiet, false);
  ASSERT_TRUE(got);
  EXPECT_FLOAT_EQ(got->floor, 0.02f);
}

TEST(Calibrator, RescaleIgnoresRatiosThatAreNotFinitePositive) {
  for (float ratio : {0.0f, -2.0f, kInf, -kInf, kNan}) {
    SCOPED_TRACE(ratio);
    Calibrator calibrated = calibrated_at(0.01f);
    calibrated.rescale(ratio);
    EXPECT_FLOAT_EQ(calibrated.calibration()->floor, 0.01f);
    EXPECT_FLOAT_EQ(calibrated.calibration()->gate, 0.02f);

    Calibrator calibrating(100);
    for (int i = 0; i < 16; ++i) calibrating.feed(0.01f, kQuiet, false);
    calibrating.rescale(ratio);
    const auto got = calibrating.feed(0.01f, kQuiet, false);
    ASSERT_TRUE(got);
    EXPECT_FLOAT_EQ(got->floor, 0.01f);
  }
}

TEST(Calibrator, SilentMsCountsConsecutiveZeroFrames) {
  Calibrator c(100);
  for (int i = 1; i <= 30; ++i) {
    c.feed(0.0f, kQuiet, false);
    EXPECT_EQ(c.silent_ms(), 100u * i);
  }
  EXPECT_EQ(c.silent_ms(), 3000u);
  c.feed(0.0001f, kQuiet, false);
  EXPECT_EQ(c.silent_ms(), 0u);
  c.feed(0.0f, kQuiet, false);
  EXPECT_EQ(c.silent_ms(), 100u);
  c.feed(kNan, kQuiet, false);
  EXPECT_EQ(c.silent_ms(), 0u);
  c.feed(-0.0f, kQuiet, false);  // -0.0 == 0.0
  EXPECT_EQ(c.silent_ms(), 100u);
}

}  // namespace
}  // namespace audio
