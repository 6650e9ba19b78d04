#include "report/level_throttle.h"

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

TEST_P(LevelThrottleTest, WritesAboutTenASecondKeepingThoseOnTime) {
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
        // Frames of a 100 ms schedule, each late by 0 to 30 ms: none is lost.
        ThrottleCase{"steady_with_jitter",
                     {0, 118, 200, 320, 401, 519, 600, 700, 830, 901},
                     {true, true, true, true, true, true, true, true, true, true}},
        // Late by up to 50 ms, then on time again: 50 ms is the shortest gap.
        ThrottleCase{"shortest_gap", {0, 49, 99, 148, 199}, {true, false, true, false, true}},
        // After a pause, events 50 ms apart get no more than ten a second.
        ThrottleCase{"no_credit_from_a_pause",
                     {0, 500, 550, 600, 650, 700, 750, 800},
                     {true, true, true, false, true, false, true, false}},
        // Every 80 ms: one in five is dropped, so ten a second, not twelve.
        ThrottleCase{"every_80ms",
                     {0, 80, 160, 240, 320, 400, 480, 560, 640, 720},
                     {true, true, true, false, true, true, true, false, true, true}},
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
