// Conversion of device-rate audio to the 16 kHz timeline.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "capture/to_sixteen_k.h"

namespace rev {
namespace {

// A sine that starts at phase zero, computed in double and rounded to float only at the end. The
// gain figures below are relative to its default amplitude of 0.5.
std::vector<float> tone(double freq, double rate, size_t n, double amplitude = 0.5) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * i / rate));
  }
  return x;
}

// Feeds the signal in device-sized pieces and returns all output.
std::vector<float> convert(ToSixteenK& stage, const std::vector<float>& x, size_t piece) {
  // The last piece may be shorter: 48000 samples in pieces of 441 leave 372 for the end. Samples
  // short of a whole block stay pending in the stage and are missing from the output.
  std::vector<float> out;
  for (size_t at = 0; at < x.size(); at += piece) {
    const size_t n = std::min(piece, x.size() - at);
    stage.process(std::span<const float>(x.data() + at, n), out);
  }
  return out;
}

// A sine of amplitude A has an rms of A divided by the square root of 2. The span must not be
// empty, as the sum is divided by its size.
double rms(std::span<const float> x) {
  double sum = 0;
  for (float v : x) sum += double(v) * v;
  return std::sqrt(sum / x.size());
}

TEST(ToSixteenKTest, SixteenKilohertzPassesBuffersThroughUnchanged) {
  ToSixteenK stage = ToSixteenK::create(16000).value();
  EXPECT_FALSE(stage.has_converter());
  const std::vector<float> buffer = tone(440, 16000, 160);
  std::vector<float> out;
  stage.process(buffer, out);
  EXPECT_EQ(out, buffer);
  // process appends to the output rather than replacing it: 160 + 7 = 167.
  stage.process(std::span<const float>(buffer.data(), 7), out);
  EXPECT_EQ(out.size(), 167u);
}

TEST(ToSixteenKTest, ConvertsWholeBlocksOfTheDeviceRate) {
  ToSixteenK stage = ToSixteenK::create(48000).value();
  ASSERT_TRUE(stage.has_converter());
  const std::vector<float> buffer = tone(440, 48000, 480);
  std::vector<float> out;
  stage.process(buffer, out);
  stage.process(buffer, out);
  EXPECT_TRUE(out.empty());  // 960 samples pending: no block yet
  EXPECT_EQ(stage.pending(), 960u);
  stage.process(buffer, out);
  EXPECT_EQ(stage.pending(), 1440u - 1024u);

  // Over many blocks the output follows the rate ratio: what the converter
  // holds back stays below one block's worth of output.
  const std::vector<float> long_input = tone(440, 48000, 48000 * 2);
  for (size_t at = 0; at < long_input.size(); at += 480) {
    stage.process(std::span<const float>(long_input.data() + at, 480), out);
    // Counts the samples handed to the converter, as output samples: 1440 from before the loop,
    // plus those fed in it, minus those pending. In the first round 1920 are fed and 896 pending,
    // so 1024 / 3, about 341, is the most that can be out.
    const double converted = (1440.0 + at + 480 - stage.pending()) / 3.0;
    ASSERT_LE(out.size(), converted);
    ASSERT_GT(out.size(), converted - 1024.0 / 3.0) << at;
  }
}

TEST(ToSixteenKTest, ResponseIsFlatToSevenKilohertzAndStopsAboveEight) {
  for (const double rate : {48000.0, 44100.0, 96000.0, 22050.0}) {
    SCOPED_TRACE(rate);
    for (const double freq : {100.0, 1000.0, 3000.0, 5000.0, 6500.0, 7000.0}) {
      SCOPED_TRACE(freq);
      // A fresh stage for each tone, so that no filter state of the previous one leaks into the
      // measurement.
      ToSixteenK stage = ToSixteenK::create(static_cast<uint32_t>(rate)).value();
      const std::vector<float> out = convert(stage, tone(freq, rate, size_t(rate)), 441);
      ASSERT_GT(out.size(), 12000u);
      // Amplitude of the tone by least squares over the settled middle part.
      double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
      // Skips the start and the end, where the filter has not settled. Fitting a sine and a cosine
      // together makes the result independent of the delay through the converter, since hypot(a,
      // b) is the amplitude at any phase.
      for (size_t i = 4000; i < out.size() - 1000; ++i) {
        const double p = 2 * std::numbers::pi * freq * i / 16000.0;
        const double s = std::sin(p), c = std::cos(p);
        ss += s * s, sc += s * c, cc += c * c, xs += out[i] * s, xc += out[i] * c;
      }
      const double det = ss * cc - sc * sc;
      const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
      const double gain_db = 20 * std::log10(std::hypot(a, b) / 0.5);
      EXPECT_LE(std::abs(gain_db), 0.1);
    }
    // Steps by 100 Hz from 8000 to 8400, close to the edge, then by 1700 Hz. It stays below half
    // the device rate, above which a tone cannot be represented: at 22050 the last one is 10100
    // Hz.
    for (double freq = 8000.0; freq < rate / 2; freq += (freq < 8400 ? 100.0 : 1700.0)) {
      SCOPED_TRACE(freq);
      ToSixteenK stage = ToSixteenK::create(static_cast<uint32_t>(rate)).value();
      const std::vector<float> out = convert(stage, tone(freq, rate, size_t(rate)), 441);
      // What gets through from above 8 kHz would appear at another frequency, so the whole
      // remaining signal is measured instead of fitting one tone. The limit of -80 dB is a
      // ten-thousandth of the input's amplitude.
      const double level_db =
          20 * std::log10(rms(std::span<const float>(out).subspan(4000, out.size() - 5000)) /
                          (0.5 / std::sqrt(2.0)));
      EXPECT_LE(level_db, -80.0);
    }
  }
}

// A stream that ends (its device is switched for another) gives all of
// its audio: the part of a block still pending and what the converter held
// back, in place and in time order.
TEST(ToSixteenKTest, DrainingGivesTheRestOfTheStream) {
  for (const uint32_t rate : {48000u, 44100u, 22050u}) {
    SCOPED_TRACE(rate);
    const size_t n = rate + 777;  // a second and part of a block
    const std::vector<float> x = tone(1000, rate, n);
    ToSixteenK whole = ToSixteenK::create(rate).value();
    std::vector<float> once = convert(whole, x, 441);
    const size_t before = once.size();
    whole.drain(once);
    const double expected = n * 16000.0 / rate;
    EXPECT_LT(before, expected - 100);
    EXPECT_NEAR(static_cast<double>(once.size()), expected, 2.0);
    // The drained end is the tone's continuation, not a new start: the same
    // samples as a longer stream gives at those positions.
    ToSixteenK longer = ToSixteenK::create(rate).value();
    const std::vector<float> more = convert(longer, tone(1000, rate, n + 4 * 1024), 441);
    ASSERT_GT(more.size(), once.size());
    for (size_t i = before; i + 40 < once.size(); ++i) EXPECT_NEAR(once[i], more[i], 0.01) << i;
  }
  ToSixteenK passthrough = ToSixteenK::create(16000).value();
  std::vector<float> out;
  passthrough.drain(out);
  EXPECT_TRUE(out.empty());
}

TEST(ToSixteenKTest, RateZeroHasNoConverter) {
  EXPECT_FALSE(ToSixteenK::create(0).has_value());
}

}  // namespace
}  // namespace rev
