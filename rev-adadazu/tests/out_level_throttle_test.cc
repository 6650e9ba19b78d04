#include "out/level_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace rev {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct ThrottleCase {
  const char* name;
  std::vector<int> offsets_ms;  // when each level event reaches the writer
  std::vector<bool> written;
};

class LevelThrottleTest : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(LevelThrottleTest, WritesAboutTenASecond) {
  const ThrottleCase& c = GetParam();
  const auto start = LevelThrottle::Clock::time_point() + std::chrono::hours(1);
  LevelThrottle throttle(start);
  std::vector<bool> written;
  for (int offset : c.offsets_ms) written.push_back(throttle.admit(start + milliseconds(offset)));
  EXPECT_EQ(written, c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelThrottleTest,
    ::testing::Values(
        ThrottleCase{"first_at_start", {0}, {true}},
        ThrottleCase{"every_30ms",
                     {0, 30, 60, 90, 120, 150, 180, 210, 240, 270},
                     {true, false, false, false, true, false, false, false, true, false}},
        // Frames of a 100 ms schedule, each up to 20 ms late: none is lost.
        ThrottleCase{"steady_with_jitter",
                     {0, 118, 200, 320, 401, 519, 600, 700},
                     {true, true, true, true, true, true, true, true}},
        // Early only counts as on time after a pause of 80 ms.
        ThrottleCase{"early_after_a_recent_offer", {0, 50, 95, 100}, {true, false, false, true}},
        ThrottleCase{"boundaries", {5, 84, 104, 105, 185, 264}, {true, false, false, true, true, false}},
        ThrottleCase{"slow_producer", {0, 500, 1000}, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// A backlog the writer drains at once (the host stopped reading for a
// while): events microseconds apart are thinned to one per 100 ms of the
// writer's clock.
TEST(LevelThrottleBurstTest, ABacklogDrainedInABurstIsThinnedToTenASecond) {
  const auto start = LevelThrottle::Clock::time_point() + std::chrono::hours(1);
  LevelThrottle throttle(start);
  std::vector<int> written_at_ms;
  for (int i = 0; i < 2000; ++i) {
    const auto now = start + microseconds(250 * i);  // 4000 a second for 0.5 s
    if (throttle.admit(now)) {
      written_at_ms.push_back(static_cast<int>(
          std::chrono::duration_cast<milliseconds>(now - start).count()));
    }
  }
  EXPECT_EQ(written_at_ms, (std::vector<int>{0, 100, 200, 300, 400}));
}

}  // namespace
}  // namespace rev
