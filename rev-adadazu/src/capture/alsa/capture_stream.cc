/*
 * Captures from an ALSA PCM on a thread of its own and hands downmixed samples to the data
 * callback. start configures and starts the PCM, then spawns the reader, whose loop polls the PCM
 * together with a wake descriptor and drains whole periods. Errors go to recover, which gets the
 * stream going again or reports through fail, and a failure ends the loop. The destructor stops
 * and joins the reader before it closes the PCM.
 */
#include "capture/alsa/capture_stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "capture/downmix.h"
#include "capture/alsa/open_error.h"
#include "capture/alsa/pace_guard.h"
#include "sync/named_thread.h"

namespace rev {

namespace {

std::string text_of(int err) { return snd_strerror(err); }

struct Sizes {
  snd_pcm_uframes_t period;
  snd_pcm_uframes_t buffer;
};

// Sets up hardware and software parameters; ALSA's error number on error.
std::expected<Sizes, int> configure(snd_pcm_t* pcm, const CaptureFormat& f) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_sw_params_alloca(&sw);
  int err = snd_pcm_hw_params_any(pcm, hw);
  if (err >= 0) {
    // Off here as in default_capture_format, so the exact rate set below is looked up in the same
    // space it was chosen from.
    snd_pcm_hw_params_set_rate_resample(pcm, hw, 0);
    err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  }
  if (err >= 0) err = snd_pcm_hw_params_set_format(pcm, hw, f.format);
  if (err >= 0) err = snd_pcm_hw_params_set_channels(pcm, hw, f.channels);
  if (err >= 0) err = snd_pcm_hw_params_set_rate(pcm, hw, f.rate, 0);
  if (err < 0) return std::unexpected(err);
  // Preferred sizes only: a device that cannot come near keeps its own.
  unsigned period_us = AlsaCaptureStream::kPeriodUs;
  unsigned buffer_us = AlsaCaptureStream::kBufferUs;
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, nullptr);
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, nullptr);
  if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return std::unexpected(err);

  snd_pcm_uframes_t period = 0, buffer = 0;
  // Reads back the sizes the device really took, which may differ from those asked for; the read
  // buffer and the waits are built on them.
  if ((err = snd_pcm_get_params(pcm, &buffer, &period)) < 0) return std::unexpected(err);
  // A period of zero would have the read loop ask for no frames over and over.
  if (period == 0) period = 1;
  err = snd_pcm_sw_params_current(pcm, sw);
  if (err >= 0) err = snd_pcm_sw_params_set_avail_min(pcm, sw, period);
  // A read shorter than the buffer then starts nothing by itself, which is why start and recover
  // call snd_pcm_start.
  if (err >= 0) err = snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer);
  if (err >= 0) err = snd_pcm_sw_params(pcm, sw);
  if (err < 0) return std::unexpected(err);
  return Sizes{period, buffer};
}

}  // namespace

std::expected<std::unique_ptr<AlsaCaptureStream>, OpenError> AlsaCaptureStream::start(
    snd_pcm_t* pcm, const CaptureFormat& format, SampleType type, StreamCallbacks callbacks) {
  // The stream owns the PCM from here: each error return below runs the destructor, which closes
  // it, so the caller must not close it again.
  std::unique_ptr<AlsaCaptureStream> stream(
      new AlsaCaptureStream(pcm, format, type, std::move(callbacks)));
  std::expected<Sizes, int> sizes = configure(pcm, format);
  if (!sizes) return std::unexpected(alsa_open_error("build input stream: ", sizes.error()));
  stream->period_ = sizes->period;
  stream->buffer_ = sizes->buffer;
  if (stream->wake_fd_ < 0) {
    return std::unexpected(alsa_open_error("build input stream: ", -errno));
  }
  int err = snd_pcm_prepare(pcm);
  if (err >= 0) err = snd_pcm_start(pcm);
  if (err < 0) return std::unexpected(alsa_open_error("play: ", err));
  // Spawned last, because the thread reads period_ and buffer_ without a lock. The raw pointer
  // stays valid since the destructor joins the thread.
  auto reader = spawn_named("stt-alsa-read", [s = stream.get()] { s->run(); });
  if (!reader) return std::unexpected(alsa_open_error("play: ", -reader.error().value()));
  stream->thread_ = std::move(*reader);
  return stream;
}

AlsaCaptureStream::AlsaCaptureStream(snd_pcm_t* pcm, const CaptureFormat& format, SampleType type,
                                     StreamCallbacks callbacks)
    : pcm_(pcm),
      format_(format),
      type_(type),
      callbacks_(std::move(callbacks)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Must not run on the reader thread, so not from within a callback, as it would join itself. After
// a failed start there is no thread to join, only the PCM and the descriptor to close.
AlsaCaptureStream::~AlsaCaptureStream() {
  stopping_.store(true);
  if (thread_.joinable()) {
    // The reader polls without a timeout, so on a silent device it would not notice stopping_
    // unless this write woke it.
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    thread_.join();
  }
  snd_pcm_drop(pcm_);
  snd_pcm_close(pcm_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void AlsaCaptureStream::run() {
  // type_ must match format_.format, since ALSA writes raw samples into a buffer of the type
  // picked here.
  switch (type_) {
    case SampleType::kF32: return read_loop<float>();
    case SampleType::kI32: return read_loop<int32_t>();
    case SampleType::kI16: return read_loop<int16_t>();
    case SampleType::kU16: return read_loop<uint16_t>();
  }
}

// Puts the PCM's descriptors first and the wake descriptor last. read_loop relies on that order:
// it passes the first ones to ALSA and looks at the last for the stop.
bool AlsaCaptureStream::poll_set(std::vector<pollfd>& fds) {
  const int count = snd_pcm_poll_descriptors_count(pcm_);
  if (count <= 0) {
    fail(text_of(count < 0 ? count : -EINVAL));
    return false;
  }
  fds.resize(static_cast<size_t>(count) + 1);
  const int filled = snd_pcm_poll_descriptors(pcm_, fds.data(), static_cast<unsigned>(count));
  if (filled < 0) {
    fail(text_of(filled));
    return false;
  }
  // ALSA may fill fewer entries than it counted. With 2 counted and 1 filled, the set shrinks from
  // 3 to 2 and the wake descriptor follows the filled one directly.
  fds.resize(static_cast<size_t>(filled) + 1);
  fds.back() = pollfd{wake_fd_, POLLIN, 0};
  return true;
}

template <typename T>
void AlsaCaptureStream::read_loop() {
  std::vector<pollfd> fds;
  if (!poll_set(fds)) return;
  const unsigned pcm_fds = static_cast<unsigned>(fds.size() - 1);
  std::vector<T> buffer(period_ * format_.channels);
  PaceGuard pace(format_.rate, buffer_ + format_.rate / 10, PaceGuard::Clock::now());
  while (!stopping_.load()) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    if (fds.back().revents != 0 || stopping_.load()) return;
    unsigned short revents = 0;
    // A plugin's raw poll events need not mean what they say, so ALSA translates them into flags
    // for the PCM.
    if (int err = snd_pcm_poll_descriptors_revents(pcm_, fds.data(), pcm_fds, &revents);
        err < 0) {
      if (!recover(err)) return;
      continue;
    }
    if (!read_periods(buffer, pace, revents)) return;
  }
}

// Drains whole periods until less than one is left. True sends read_loop back to its poll, false
// ends it after a failure.
template <typename T>
bool AlsaCaptureStream::read_periods(std::vector<T>& buffer, PaceGuard& pace,
                                     unsigned short revents) {
  bool took_any = false;
  while (!stopping_.load()) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) return recover(static_cast<int>(avail));
    if (static_cast<snd_pcm_uframes_t>(avail) < period_) {
      return short_of_a_period(avail, revents, took_any);
    }
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm_, buffer.data(), period_);
    if (got == -EAGAIN) return true;
    if (got < 0) return recover(static_cast<int>(got));
    took_any = true;
    recovery_.period_read();
    // Checked before the callback, so the period that breaks the pace is not handed on.
    if (!pace.admit(static_cast<uint64_t>(got), PaceGuard::Clock::now())) {
      fail(pace.failure_text());
      return false;
    }
    // Counts only what was read: 480 stereo frames are 960 samples, and the rest of the buffer may
    // hold old data.
    const size_t samples = static_cast<size_t>(got) * format_.channels;
    // Runs on the reader thread, so a slow callback delays the next read and can cause an overrun.
    callbacks_.data(downmix(std::span<const T>(buffer.data(), samples), format_.channels));
  }
  return true;
}

// Handles a wake with less than a period to read, where avail is from 0 to period_ - 1. Frames
// left over after a successful drain are normal and need no wait.
bool AlsaCaptureStream::short_of_a_period(snd_pcm_sframes_t avail, unsigned short revents,
                                          bool took_any) {
  if ((revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
    // Woken without a period to read: some plugins (PulseAudio's) wake
    // below a period or keep their descriptor ready while nothing comes,
    // and polling again at once would spin.
    if (!took_any) wait_for_period(avail);
    return true;
  }
  // Polling again at once would spin on the same flags.
  switch (snd_pcm_state(pcm_)) {
    case SND_PCM_STATE_RUNNING:
      // Running all the same: wait for a period, but a row of such wakes
      // without audio is a failure.
      if (!recovery_.admit_error_wake()) {
        fail("error flags on every wake, and nothing to read");
        return false;
      }
      wait_for_period(avail);
      return true;
    // Uses the code a read would have returned in this state, so recover treats both the same way.
    case SND_PCM_STATE_XRUN: return recover(-EPIPE);
    case SND_PCM_STATE_SUSPENDED: return recover(-ESTRPIPE);
    case SND_PCM_STATE_DISCONNECTED:
      fail(text_of(-ENODEV));
      return false;
    default:
      fail(text_of(-EBADFD));
      return false;
  }
}

// With a period of 480 frames at 48000 Hz and 120 available, 360 are missing, which gives 7500
// microseconds. avail must be below period_, because the subtraction is unsigned.
void AlsaCaptureStream::wait_for_period(snd_pcm_sframes_t avail) {
  // About as long as the missing frames take.
  const auto missing = period_ - static_cast<snd_pcm_uframes_t>(avail);
  ::usleep(static_cast<useconds_t>(missing * 1000000 / format_.rate));
}

// Returns true when the stream runs again and false once fail has been called. Errors other than
// an overrun or a suspend go straight to fail.
bool AlsaCaptureStream::recover(int err) {
  // Overruns and suspends must pass the guard first; when it refuses, the stream fails instead of
  // restarting again.
  if ((err == -ESTRPIPE || err == -EPIPE) &&
      !recovery_.admit_recovery(RecoveryGuard::Clock::now())) {
    fail(recovery_.failure_text(text_of(err)));
    return false;
  }
  if (err == -ESTRPIPE) {
    // Suspended: wait for the device to resume, else start it over.
    for (int tries = 0; tries < 100 && !stopping_.load(); ++tries) {
      // Up to 100 tries with 10 ms between them, about a second; the check of stopping_ keeps the
      // destructor from waiting that long.
      err = snd_pcm_resume(pcm_);
      if (err != -EAGAIN) break;
      ::usleep(10000);
    }
    if (err == 0) return true;
    // Any other outcome, such as a driver that cannot resume, is handled as an overrun with a full
    // restart.
    err = -EPIPE;
  }
  if (err == -EPIPE) {
    // An overrun: the data is lost, the stream goes on.
    err = snd_pcm_prepare(pcm_);
    // Preparing only makes the PCM ready; without this start no frames would arrive and the poll
    // would wait on.
    if (err >= 0) err = snd_pcm_start(pcm_);
    if (err >= 0) return true;
  }
  fail(text_of(err));
  return false;
}

void AlsaCaptureStream::fail(const std::string& text) {
  // Errors that show up during shutdown are not reported.
  if (!stopping_.load() && callbacks_.error) callbacks_.error(text);
}

}  // namespace rev
