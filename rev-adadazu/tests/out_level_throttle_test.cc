#include "out/level_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace rev {
namespace {

using std::chrono::milliseconds;

struct ThrottleCase {
  const char* name;
  std::vector<int> offsets_ms;  // when each level event reaches the writer
  std::vector<bool> written;
};

class LevelThrottleTest : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(LevelThrottleTest, WritesAtMostOnePerInterval) {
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
        // A discarded event does not move the reference point.
        ThrottleCase{"discarded_not_counted", {0, 90, 110, 200, 210}, {true, false, true, false, true}},
        ThrottleCase{"exact_interval_passes", {5, 104, 105}, {true, false, true}},
        ThrottleCase{"slow_producer", {0, 500, 1000}, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rev
