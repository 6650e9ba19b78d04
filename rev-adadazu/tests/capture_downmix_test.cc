// Sample conversion and down-mixing of interleaved device buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "capture/downmix.h"

namespace rev {
namespace {

TEST(DownmixTest, ConvertsEachFormatToFullScale) {
  EXPECT_EQ(sample_to_float(int16_t{16384}), 0.5f);
  EXPECT_EQ(sample_to_float(int16_t{-32768}), -1.0f);
  EXPECT_EQ(sample_to_float(int16_t{32767}), 32767.0f / 32768.0f);
  EXPECT_EQ(sample_to_float(std::numeric_limits<int32_t>::min()), -1.0f);
  EXPECT_EQ(sample_to_float(int32_t{1} << 30), 0.5f);
  EXPECT_EQ(sample_to_float(int32_t{-256}), -0x1p-23f);
  EXPECT_EQ(sample_to_float(uint16_t{32768}), 0.0f);
  EXPECT_EQ(sample_to_float(uint16_t{0}), -1.0f);
  EXPECT_EQ(sample_to_float(uint16_t{65535}), 32767.0f / 32768.0f);
  EXPECT_EQ(sample_to_float(-0.25f), -0.25f);
  EXPECT_EQ(sample_to_float(1.5f), 1.5f);  // past full scale, yet finite
}

// A float device's infinities and NaN become silence, so one bad sample
// cannot poison the gain control or the noise floor.
TEST(DownmixTest, NonFiniteFloatSamplesBecomeZero) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  for (float bad : {kInf, -kInf, kNaN}) EXPECT_EQ(sample_to_float(bad), 0.0f) << bad;
  const std::vector<float> stereo = {0.5f, kInf, kNaN, -0.25f, 0.125f, 0.125f};
  EXPECT_EQ(downmix<float>(stereo, 2), (std::vector<float>{0.25f, -0.125f, 0.125f}));
}

TEST(DownmixTest, AveragesEachFrame) {
  const std::vector<int16_t> stereo = {16384, -16384, 32767, 32767};
  EXPECT_EQ(downmix<int16_t>(stereo, 2), (std::vector<float>{0.0f, 32767.0f / 32768.0f}));

  // Three channels, seven samples: the last frame holds one sample.
  const std::vector<uint16_t> three = {0, 32768, 65535, 49152, 49152, 49152, 16384};
  EXPECT_EQ(downmix<uint16_t>(three, 3),
            (std::vector<float>{(-1.0f + 0.0f + 32767.0f / 32768.0f) / 3.0f, 0.5f, -0.5f}));

  const std::vector<float> mono = {0.25f, -1.0f, 0.75f};
  EXPECT_EQ(downmix<float>(mono, 1), mono);
  EXPECT_EQ(downmix<float>(mono, 0), mono);  // no channel count: one per frame

  const std::vector<int32_t> quad = {int32_t{1} << 30, int32_t{1} << 30, 0, 0};
  EXPECT_EQ(downmix<int32_t>(quad, 4), std::vector<float>{0.25f});
  EXPECT_TRUE(downmix<int16_t>({}, 2).empty());
}

}  // namespace
}  // namespace rev
