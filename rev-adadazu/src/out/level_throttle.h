#ifndef REV_OUT_LEVEL_THROTTLE_H_
#define REV_OUT_LEVEL_THROTTLE_H_

#include <chrono>

namespace rev {

// Thins out level events: at most one per interval passes. The first one
// always passes; a refused one is not remembered.
class LevelThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};

  // start: when the writer started.
  explicit LevelThrottle(Clock::time_point start);

  // True when a level event seen at `now` is to be written (and then counts
  // as the last one written); false when it is to be discarded.
  bool admit(Clock::time_point now);

 private:
  Clock::time_point last_written_;
};

}  // namespace rev

#endif  // REV_OUT_LEVEL_THROTTLE_H_
