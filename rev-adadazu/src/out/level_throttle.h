#ifndef REV_OUT_LEVEL_THROTTLE_H_
#define REV_OUT_LEVEL_THROTTLE_H_

#include <chrono>

namespace rev {

// Thins out level events to about ten a second. A level event passes when
// kInterval has passed since the last one written, or when kOnTime has
// passed both since the last one written and since the last one offered:
// events that come on a steady 100 ms schedule pass although timer jitter
// brings some a little early, while a backlog drained in a burst (events
// microseconds apart) is thinned to one per kInterval. The first one always
// passes.
class LevelThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};
  static constexpr std::chrono::milliseconds kOnTime{80};

  // start: when the writer started.
  explicit LevelThrottle(Clock::time_point start);

  // True when a level event seen at `now` is to be written (and then counts
  // as the last one written); false when it is to be discarded. Either way
  // it counts as the last one offered.
  bool admit(Clock::time_point now);

 private:
  Clock::time_point last_written_;
  Clock::time_point last_offered_;
};

}  // namespace rev

#endif  // REV_OUT_LEVEL_THROTTLE_H_
