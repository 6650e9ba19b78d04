/*
 * Decides from two remembered times whether a level event is written or dropped.
 */
#include "out/level_throttle.h"

namespace rev {

// Starting one interval back lets an event at `start` itself pass.
LevelThrottle::LevelThrottle(Clock::time_point start)
    : last_written_(start - kInterval), last_offered_(start - kInterval) {}

bool LevelThrottle::admit(Clock::time_point now) {
  const auto since_written = now - last_written_;
  const bool pass = since_written >= kInterval ||
                    (since_written >= kOnTime && now - last_offered_ >= kOnTime);
  last_offered_ = now;
  if (pass) last_written_ = now;
  return pass;
}

}  // namespace rev
