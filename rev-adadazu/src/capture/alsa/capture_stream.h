// A running capture stream on an ALSA PCM and its read thread.
#ifndef REV_CAPTURE_ALSA_CAPTURE_STREAM_H_
#define REV_CAPTURE_ALSA_CAPTURE_STREAM_H_

#include <alsa/asoundlib.h>
#include <poll.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/alsa/capture_format.h"
#include "capture/alsa/pace_guard.h"
#include "capture/alsa/recovery_guard.h"
#include "capture/input_stream.h"

namespace rev {

// What a running capture stream calls on its own read thread.
struct StreamCallbacks {
  // Every period read from the device, down-mixed to mono floats.
  std::function<void(std::vector<float>)> data;
  // Once, when the stream fails for good (an overrun or a suspend that is
  // recovered from is no failure; a device that went away is, and so is one
  // that fails again right after every recovery, or that delivers clearly
  // faster than real time). Nothing is read after it. The text is
  // snd_strerror's, RecoveryGuard's or PaceGuard's.
  std::function<void(const std::string&)> error;
};

// A started capture stream on an open PCM, read period by period by a
// thread driven by the PCM's poll descriptors. Its pace is watched
// (PaceGuard, with a device buffer and 100 ms as the allowance): the read
// that shows the device delivering faster than real time is not handed on,
// and the stream fails. So are its recoveries (RecoveryGuard): a stream
// that keeps failing right after each one fails instead of being
// recovered again.
class AlsaCaptureStream final : public InputStream {
 public:
  // Periods of about 40 ms in a buffer of about 200 ms: the layer's default.
  // The read thread wakes once a period (avail_min is one period), and on a
  // sound server's plugin so does the server's client thread; shorter
  // periods cost more wake-ups than the 100 ms analysis needs.
  static constexpr unsigned kPeriodUs = 40000;
  static constexpr unsigned kBufferUs = 200000;

  // Configures `pcm` (opened non-blocking; the stream takes it over and
  // closes it on every path) with `format`, prepares and starts it and
  // starts the read thread. Errors: "build input stream: {}" when the
  // configuration is refused, "play: {}" when the stream cannot start, each
// coded by open_error_code.
  static std::expected<std::unique_ptr<AlsaCaptureStream>, OpenError> start(
      snd_pcm_t* pcm, const CaptureFormat& format, SampleType type, StreamCallbacks callbacks);

  // Stops the read thread, then drops and closes the PCM.
  ~AlsaCaptureStream() override;

  snd_pcm_uframes_t period_frames() const { return period_; }

 private:
  AlsaCaptureStream(snd_pcm_t* pcm, const CaptureFormat& format, SampleType type,
                    StreamCallbacks callbacks);

  void run();
  // The PCM's poll descriptors, then the wake descriptor; false when the
  // stream failed for want of them.
  bool poll_set(std::vector<pollfd>& fds);
  template <typename T>
  void read_loop();
  // Reads whole periods while they are there, after a poll that reported
  // `revents`; false when the stream has failed.
  template <typename T>
  bool read_periods(std::vector<T>& buffer, PaceGuard& pace, unsigned short revents);
  // Less than a period to read: waits for one, or, on error flags, lets the
  // PCM's state tell the error they only hint at; false when the stream has
  // failed.
  bool short_of_a_period(snd_pcm_sframes_t avail, unsigned short revents, bool took_any);
  // Sleeps about as long as the frames missing from a period take.
  void wait_for_period(snd_pcm_sframes_t avail);
  // Handles an error from the PCM (an overrun or a suspend is recovered,
  // within the bounds of RecoveryGuard); false when the stream has failed.
  bool recover(int err);
  void fail(const std::string& text);

  snd_pcm_t* pcm_;
  CaptureFormat format_;
  SampleType type_;
  StreamCallbacks callbacks_;
  snd_pcm_uframes_t period_ = 0;
  snd_pcm_uframes_t buffer_ = 0;
  int wake_fd_ = -1;
  std::atomic<bool> stopping_{false};
  RecoveryGuard recovery_;  // the read thread's own
  std::thread thread_;
};

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_CAPTURE_STREAM_H_
