// The writer's thinning of level events to about ten a second.
#ifndef REV_REPORT_LEVEL_THROTTLE_H_
#define REV_REPORT_LEVEL_THROTTLE_H_

#include <chrono>

namespace rev {

// Thins out level events to about ten a second, keeping those that come on
// a steady 100 ms schedule although each may be late or early by some tens
// of milliseconds (the analyser sends one when a frame's analysis is done,
// and that takes a varying time).
//
// A level event passes when kInterval has passed since the last one
// written, or when it is due and kMinGap has passed since the last one
// offered. The first is due at once; after each written one the next is
// due kInterval after the previous due time, but no earlier than kMinGap
// after this one (a pause builds up no credit). So producers faster than
// kMinGap (a backlog drained in a burst, events 30 ms apart) get one per
// kInterval since the last written, and no producer gets more than one
// per kInterval in the long run.
class LevelThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};
  static constexpr std::chrono::milliseconds kMinGap{50};

  // start: when the writer started.
  explicit LevelThrottle(Clock::time_point start);

  // True when a level event seen at `now` is to be written (and then counts
  // as the last one written); false when it is to be discarded. Either way
  // it counts as the last one offered.
  bool admit(Clock::time_point now);

 private:
  Clock::time_point last_written_;
  Clock::time_point last_offered_;
  Clock::time_point due_;
};

}  // namespace rev

#endif  // REV_REPORT_LEVEL_THROTTLE_H_
