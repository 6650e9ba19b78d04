// What the ALSA stream's guards (PaceGuard, RecoveryGuard) share.
#ifndef REV_CAPTURE_ALSA_STREAM_GUARD_H_
#define REV_CAPTURE_ALSA_STREAM_GUARD_H_

#include <chrono>

namespace rev {

// A bound on a capture stream, kept by its read thread. A guard counts what
// the stream does, on the steady clock, within a window of kWindow; an
// admit it refuses means the stream has failed for good: the read thread
// fails it with the guard's failure text instead of going on.
class StreamGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{2};

 protected:
  StreamGuard() = default;
};

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_STREAM_GUARD_H_
