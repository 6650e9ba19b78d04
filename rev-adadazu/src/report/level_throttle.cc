/*
 * Passes level events by elapsed time or by a moving due time.
 */
#include "report/level_throttle.h"

#include <algorithm>

namespace rev {

LevelThrottle::LevelThrottle(Clock::time_point start)
    : last_written_(start - kInterval), last_offered_(start - kInterval), due_(start - kInterval) {}

bool LevelThrottle::admit(Clock::time_point now) {
  const bool interval_passed = now - last_written_ >= kInterval;
  const bool on_schedule = now >= due_ && now - last_offered_ >= kMinGap;
  last_offered_ = now;
  if (!interval_passed && !on_schedule) return false;
  last_written_ = now;
  // Due at 100 and written at 130 gives max(200, 180) = 200; written at 400 gives 450.
  due_ = std::max(due_ + kInterval, now + kMinGap);
  return true;
}

}  // namespace rev
