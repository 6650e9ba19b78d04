#include "agc/agc.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace audio {
namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kBlock20ms = 320;
constexpr size_t kBlock1s = 16000;

std::vector<float> dc(size_t n, float value) { return std::vector<float>(n, value); }

void feed(Agc& agc, size_t n, float value, int times = 1) {
  for (int i = 0; i < times; ++i) {
    auto block = dc(n, value);
    agc.process(block);
  }
}

// An Agc whose gain has settled at target_rms / voice: after a silent block
// the first speech block sets the voice estimate, and a 1 s block (dt equal
// to the release time constant) moves the gain all the way.
Agc settled_at_voice(float voice) {
  Agc agc(kRate, AgcConfig());
  feed(agc, kBlock1s, 0.0f);
  feed(agc, kBlock1s, voice);
  return agc;
}

TEST(Agc, EmptyBlockChangesNothing) {
  Agc agc(kRate, AgcConfig());
  std::vector<float> empty;
  agc.process(empty);
  EXPECT_FALSE(agc.noise().has_value());
  EXPECT_FALSE(agc.voice().has_value());
  EXPECT_EQ(agc.gain(), 1.0f);
}

TEST(Agc, ZeroBlockFloorsNoiseAndHoldsGainWithoutVoice) {
  Agc agc(kRate, AgcConfig());
  auto block = dc(kBlock20ms, 0.0f);
  agc.process(block);
  EXPECT_FLOAT_EQ(*agc.noise(), 0.00001f);
  EXPECT_FALSE(agc.voice().has_value());
  EXPECT_EQ(agc.gain(), 1.0f);
  for (float v : block) EXPECT_EQ(v, 0.0f);
}

TEST(Agc, ZeroBlockKeepsMovingTowardStoredVoiceTarget) {
  // Voice 0.05 asks for 2.0; a 20 ms zero block has no peak limit and
  // rises 2 % of the way (release 1 s).
  Agc agc(kRate, AgcConfig());
  feed(agc, kBlock20ms, 0.0f);
  feed(agc, kBlock20ms, 0.05f);  // speech: sets voice 0.05
  ASSERT_FLOAT_EQ(*agc.voice(), 0.05f);
  const float before = agc.gain();
  feed(agc, kBlock20ms, 0.0f);
  EXPECT_NEAR(agc.gain(), before + (2.0f - before) * 0.02f, 1e-6f);
  EXPECT_FLOAT_EQ(*agc.voice(), 0.05f);
}

TEST(Agc, FirstBlockIsNeverSpeech) {
  Agc agc(kRate, AgcConfig());
  std::vector<float> tone(kBlock20ms);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.05f * std::sqrt(2.0f) * std::sin(2.0f * 3.14159265f * 440.0f * i / kRate);
  }
  const auto original = tone;
  agc.process(tone);
  EXPECT_NEAR(*agc.noise(), 0.05f, 1e-3f);
  EXPECT_FALSE(agc.voice().has_value());
  EXPECT_EQ(agc.gain(), 1.0f);
  EXPECT_EQ(tone, original);
}

TEST(Agc, SpeechAfterQuietRaisesGainTwoPercentPerBlockAlongALinearRamp) {
  Agc agc(kRate, AgcConfig());
  feed(agc, kBlock20ms, 0.001f, 50);
  ASSERT_NEAR(*agc.noise(), 0.001f, 0.0001f);
  ASSERT_FALSE(agc.voice().has_value());
  ASSERT_EQ(agc.gain(), 1.0f);

  auto block = dc(kBlock20ms, 0.02f);
  agc.process(block);
  EXPECT_FLOAT_EQ(*agc.voice(), 0.02f);
  const float want = 1.0f + (5.0f - 1.0f) * 0.02f;
  EXPECT_NEAR(agc.gain(), want, 1e-6f);
  // Ramp from 1.0 to the new gain; the last sample gets exactly the end gain.
  for (size_t i = 0; i + 1 < block.size(); ++i) {
    const float g = 1.0f + (want - 1.0f) * static_cast<float>(i + 1) / kBlock20ms;
    EXPECT_NEAR(block[i], 0.02f * g, 1e-7f) << i;
  }
  EXPECT_EQ(block.back(), 0.02f * agc.gain());
}

TEST(Agc, FallingTargetCoversFortyPercentPerBlock) {
  Agc agc = settled_at_voice(0.025f);
  ASSERT_FLOAT_EQ(agc.gain(), 4.0f);
  feed(agc, kBlock20ms, 0.1f);  // voice 0.025 -> 0.0265, target 3.77
  const float voice = 0.025f + 0.02f * (0.1f - 0.025f);
  EXPECT_NEAR(*agc.voice(), voice, 1e-6f);
  EXPECT_NEAR(agc.gain(), 4.0f + (0.1f / voice - 4.0f) * 0.4f, 1e-5f);
}

TEST(Agc, TargetIsClampedToGainRange) {
  struct Case {
    float voice;
    float gain;
  };
  const Case cases[] = {
      {0.0025f, 32.0f},  // asks for 40x
      {1.0f, 0.25f},     // asks for 0.1x
      {0.05f, 2.0f},
  };
  for (const Case& c : cases) {
    Agc agc = settled_at_voice(c.voice);
    EXPECT_FLOAT_EQ(*agc.voice(), c.voice);
    EXPECT_FLOAT_EQ(agc.gain(), c.gain) << c.voice;
  }
}

TEST(Agc, PeakLimitsBothEndsOfTheRamp) {
  Agc agc = settled_at_voice(0.025f);
  ASSERT_FLOAT_EQ(agc.gain(), 4.0f);
  std::vector<float> block(kBlock20ms, 0.1f);
  block[0] = 0.5f;
  block[100] = -0.5f;
  block[200] = std::numeric_limits<float>::quiet_NaN();  // not part of the peak
  agc.process(block);
  EXPECT_LE(agc.gain(), 1.96f);
  EXPECT_NEAR(block[0], 0.98f, 1e-6f);   // start of the ramp is limited too
  EXPECT_NEAR(block[100], -0.98f, 1e-6f);
  EXPECT_TRUE(std::isnan(block[200]));
  for (size_t i = 0; i < block.size(); ++i) {
    if (i != 200) {
      EXPECT_LE(std::fabs(block[i]), 0.98f + 1e-6f) << i;
    }
  }
  // The next block starts from the limited gain.
  const float limited = agc.gain();
  auto next = dc(kBlock20ms, 0.01f);
  agc.process(next);
  EXPECT_NEAR(next[0] / 0.01f, limited, 0.05f);
}

TEST(Agc, OddLengthsAndSingleSamples) {
  // Blocks shorter than the vector width and with a remainder are
  // measured and ramped like any other.
  for (size_t n : {size_t{1}, size_t{7}, size_t{9}, size_t{4097}}) {
    Agc agc(kRate, AgcConfig());
    auto block = dc(n, 0.0f);
    block[n - 1] = 2.0f;  // peak only in the tail
    agc.process(block);
    EXPECT_NEAR(agc.gain(), 0.49f, 1e-6f) << n;
    EXPECT_NEAR(block[n - 1], 0.98f, 1e-6f) << n;
  }
}

}  // namespace
}  // namespace audio
