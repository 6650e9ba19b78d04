// Whether a capture stream keeps to real time.
#ifndef REV_CAPTURE_ALSA_PACE_GUARD_H_
#define REV_CAPTURE_ALSA_PACE_GUARD_H_

#include <cstdint>
#include <string>

#include "capture/alsa/stream_guard.h"

namespace rev {

// Watches a capture stream's pace against the wall clock. Positions on the
// session's timeline are sample counts, so a device that hands out audio
// faster than real time (ALSA's null device does so as fast as it is read)
// would move them ahead of the clock for the rest of the session. The
// frames delivered within a window may reach kMaxSpeed times
// what the time since the window began allows, plus an allowance for a
// burst (a full device buffer at the start, or after the reader was late).
// A window that begins at a read after a gap also takes what a real-time
// device made in the gap, up to a window of it: a sound server's plugin
// holds what its reader was too late for, more than the device buffer,
// and hands it all out at the next read.
class PaceGuard : public StreamGuard {
 public:
  static constexpr double kMaxSpeed = 1.5;

  // `rate`: the stream's frames per second (> 0); `allowance`: frames the
  // stream may deliver ahead of the clock; `start`: when it started.
  PaceGuard(uint32_t rate, uint64_t allowance, Clock::time_point start);

  // Counts `frames` delivered at `now`. False when they bring the window
  // past its limit: the stream delivers faster than real time, and these
  // frames are not to be used.
  bool admit(uint64_t frames, Clock::time_point now);

  // What the last refused admit saw, for the stream's error text: "delivers
  // faster than real time (… s of audio in … s)".
  std::string failure_text() const;

 private:
  uint32_t rate_;
  uint64_t allowance_;
  Clock::time_point window_start_;
  Clock::time_point last_admit_;  // the previous admit, or the start
  uint64_t window_frames_ = 0;
  double window_credit_ = 0;      // frames made in the gap before the window
  Clock::duration refused_after_{};
};

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_PACE_GUARD_H_
