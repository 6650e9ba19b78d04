#include "out/level_throttle.h"

namespace rev {

LevelThrottle::LevelThrottle(Clock::time_point start) : last_written_(start - kInterval) {}

bool LevelThrottle::admit(Clock::time_point now) {
  if (now - last_written_ < kInterval) return false;
  last_written_ = now;
  return true;
}

}  // namespace rev
