#include "capture/gain_log.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/stderr_capture.h"

namespace rev {
namespace {

using rev::testing::capture_stderr;

// One second of a constant level: with dt equal to the release and attack
// time constants, a speech block moves the gain all the way to
// target_rms / level.
void second_at(audio::Agc& agc, float level) {
  std::vector<float> block(16000, level);
  agc.process(block);
}

TEST(GainLog, LogsOnceTheGainHasMovedThreeDecibels) {
  audio::Agc agc(16000, audio::AgcConfig());
  float last_db = 0.0f;
  second_at(agc, 0.001f);  // noise 0.001, rising 2^0.1 a second; no voice, gain 1.0
  EXPECT_EQ(capture_stderr([&] { log_gain_if_changed(agc, last_db); }), "");

  struct Step {
    float level;  // gain 0.1 / level
    const char* line;
  };
  const Step steps[] = {
      {0.1f / 1.4f, ""},  // 2.92 dB
      {0.1f / 1.42f, "[REV-ADADAZU] input gain +3.0 dB (voice 0.0704, noise 0.0011)\n"},
      {0.1f / 1.9f, ""},  // 5.58 dB, 2.5 dB from the last line
      {0.1f, "[REV-ADADAZU] input gain +0.0 dB (voice 0.1000, noise 0.0013)\n"},
      {0.2f, "[REV-ADADAZU] input gain -6.0 dB (voice 0.2000, noise 0.0014)\n"},
  };
  for (const Step& s : steps) {
    second_at(agc, s.level);
    SCOPED_TRACE(agc.gain());
    EXPECT_EQ(capture_stderr([&] { log_gain_if_changed(agc, last_db); }), s.line);
  }
  EXPECT_NEAR(last_db, -6.02f, 0.01f);
}

TEST(GainLog, AbsentEstimatesShowAsZeroAndNanLogsNothing) {
  const audio::Agc fresh(16000, audio::AgcConfig());
  float last_db = 5.0f;
  EXPECT_EQ(capture_stderr([&] { log_gain_if_changed(fresh, last_db); }),
            "[REV-ADADAZU] input gain +0.0 dB (voice 0.0000, noise 0.0000)\n");
  EXPECT_EQ(last_db, 0.0f);

  float nan_db = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(capture_stderr([&] { log_gain_if_changed(fresh, nan_db); }), "");
  EXPECT_TRUE(std::isnan(nan_db));
}

}  // namespace
}  // namespace rev
