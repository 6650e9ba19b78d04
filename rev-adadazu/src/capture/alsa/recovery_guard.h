// How often a capture stream may be recovered.
#ifndef REV_CAPTURE_ALSA_RECOVERY_GUARD_H_
#define REV_CAPTURE_ALSA_RECOVERY_GUARD_H_

#include <deque>
#include <string>

#include "capture/alsa/stream_guard.h"

namespace rev {

// Bounds how often a capture stream may be recovered. An overrun or a
// suspend is recovered (prepare and start again, or resume) and the stream
// goes on; but a stream that fails again right after every recovery has
// failed for good. A sound server's plugin whose daemon died behaves so:
// prepare and start succeed, the next look reports an overrun again, and
// each round may cost the client library memory. The stream gives up on
// the recovery past kMaxInRow without a period read between them (a wake
// with error flags and nothing to read counts among these too), or past
// kMaxInWindow recoveries within a window: genuine overruns of a 200 ms
// buffer come at most five times a second, and a device that overruns more
// often loses most of its audio anyway.
class RecoveryGuard : public StreamGuard {
 public:
  static constexpr int kMaxInRow = 5;
  static constexpr int kMaxInWindow = 10;

  // Counts a recovery about to be made at `now`. False when it is one too
  // many: the stream is to fail instead.
  bool admit_recovery(Clock::time_point now);

  // Counts a wake that carried error flags but nothing to read. False when
  // it is one too many in a row.
  bool admit_error_wake();

  // A period was read: the row of errors ends.
  void period_read() { in_row_ = 0; }

  // The stream's failure text once an admit was refused: `error` (the
  // error that was to be recovered from) and the rule that refused it,
  // e.g. "Broken pipe (again right after 5 recoveries in a row)".
  std::string failure_text(const std::string& error) const;

 private:
  int in_row_ = 0;
  bool window_full_ = false;
  std::deque<Clock::time_point> recent_;  // recoveries within the window
};

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_RECOVERY_GUARD_H_
