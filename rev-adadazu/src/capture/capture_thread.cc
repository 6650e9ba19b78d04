#include "capture/capture_thread.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agc/agc.h"
#include "capture/audio_queue.h"
#include "capture/background_open.h"
#include "capture/device_change.h"
#include "capture/gain_log.h"
#include "capture/handover.h"
#include "capture/alsa/open_error.h"
#include "capture/to_sixteen_k.h"
#include "out/fatal.h"
#include "out/log.h"

namespace rev {

namespace {

using Clock = std::chrono::steady_clock;
using Received = AudioReceiver::Received;

// Room reserved once for the 16 kHz block of one device buffer.
constexpr size_t kBlockReserve = 4096;

std::string device_words(const std::optional<std::string>& name) {
  return name ? quoted(*name) : std::string("the default device");
}

// The state of one capture thread between its first open and its end.
class Capture {
 public:
  Capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted, InputLayer& layer,
          const CaptureTiming& timing)
      : bus_(std::move(bus)),
        stop_(std::move(stop)),
        events_(std::move(events)),
        wanted_(std::move(wanted)),
        layer_(layer),
        timing_(timing),
        queue_(make_audio_queue(kAudioQueueEntries)) {
    block_.reserve(kBlockReserve);
  }

  ~Capture() { wanted_->watch(nullptr); }

  void run() {
    // A host's choice ends the wait for audio at once.
    wanted_->watch([waker = queue_.first] { waker.wake(); });
    seen_changes_ = wanted_->changes();
    if (!open_first()) return;
    Clock::time_point check_started = Clock::now();
    // The current stream has failed. The flag survives a full queue, where
    // the empty entry is lost; it is raised after the stream's last buffer
    // was queued, so once it is seen the queue is drained without waiting
    // and the reopen comes when nothing is left.
    bool failed = false;
    while (!stop_->load()) {
      if (receiver().take_failure(stream_)) failed = true;
      if (switch_ && receiver().take_failure(switch_->stream)) switch_->failed = true;
      Received got = receiver().receive(failed && !switch_ ? std::chrono::milliseconds(0)
                                                           : timing_.wait);
      bool reopen_flag = false;
      if (got.status == AudioReceiver::Status::kEntry) {
        if (got.stream == stream_) {
          // An empty entry is the failure signal, queued behind the stream's
          // last buffer.
          if (got.samples.empty()) {
            failed = true;
            reopen_flag = !switch_;
          } else {
            deliver(got);
          }
        } else if (switch_ && got.stream == switch_->stream) {
          if (got.samples.empty()) {
            switch_->failed = true;
          } else if (!switch_->early.empty() || !is_digital_silence(got.samples)) {
            // Leading digital silence is the new stream starting up, while
            // the old one still hears the room: it does not count as
            // delivering.
            switch_->early.push_back(std::move(got));
          }
        }
        // Anything else is left over from a stream already released.
      } else {
        reopen_flag = failed && !switch_;
      }

      if (switch_) {
        switch (advance_switch()) {
          case SwitchStep::kWaiting: break;
          case SwitchStep::kDone: failed = false; break;
          case SwitchStep::kFailed:
            if (!reopen(failed ? timing_.first_reopen_delay : std::chrono::milliseconds(0))) {
              return;
            }
            failed = false;
            break;
        }
        continue;
      }

      if (reopen_flag) {
        if (!reopen(timing_.first_reopen_delay)) return;
        failed = false;
        continue;
      }
      bool check_due = false;
      if (const uint64_t changes = wanted_->changes(); changes != seen_changes_) {
        seen_changes_ = changes;
        check_due = true;
      }
      if (Clock::now() - check_started >= timing_.device_check_every) {
        check_started = Clock::now();
        check_due = true;
      }
      if (!check_due ||
          !device_change_due(wanted_device(*wanted_), last_wanted_, current_.name, layer_)) {
        continue;
      }
      if (failed) {
        if (!reopen(timing_.first_reopen_delay)) return;
        failed = false;
      } else {
        start_switch();
      }
    }
  }

 private:
  // A change of device while the current stream goes on: the new stream is
  // opened beside it and takes over once it delivers.
  struct Switch {
    uint32_t stream = 0;
    std::optional<BackgroundOpen> opening;  // until its result is taken
    std::optional<OpenStream> next;
    std::optional<ToSixteenK> next_stage;
    Clock::time_point opened_at{};
    std::vector<Received> early;  // its buffers so far
    bool failed = false;
  };
  enum class SwitchStep { kWaiting, kDone, kFailed };

  AudioReceiver& receiver() { return queue_.second; }
  const AudioSender& sender() const { return queue_.first; }

  bool open_first() {
    last_wanted_ = wanted_device(*wanted_);
    stream_ = next_stream_++;
    std::expected<OpenStream, std::string> opened =
        layer_.open_input(last_wanted_, sender().for_stream(stream_));
    if (!opened) {
      events_.send(CaptureFailed{open_failure_code(opened.error()), opened.error()});
      return false;
    }
    std::expected<ToSixteenK, std::string> stage = ToSixteenK::create(opened->sample_rate);
    if (!stage) {
      opened->stream.reset();
      events_.send(CaptureFailed{stt::ErrorCode::kMicUnavailable, "resampler: " + stage.error()});
      return false;
    }
    current_ = std::move(*opened);
    stage_ = std::move(*stage);
    events_.send(CaptureOpened{current_.name});
    reset_gain();
    return true;
  }

  // Converts, levels and pushes one buffer of the current stream. The first
  // one after a switch leaves out what the old stream delivered already.
  void deliver(const Received& got) {
    std::span<const float> samples = got.samples;
    if (old_end_) {
      samples = samples.subspan(
          heard_already(*old_end_, got.at, samples.size(), current_.sample_rate));
      old_end_.reset();
    }
    block_.clear();
    stage_->process(samples, block_);
    push_block();
    delivered_at_ = got.at;
  }

  void push_block() {
    agc_->process(block_);
    log_gain_if_changed(*agc_, last_db_);
    bus_->store_gain(agc_->gain());
    bus_->push(block_);
  }

  void reset_gain() {
    agc_.emplace(ToSixteenK::kOutputRate, audio::AgcConfig{});
    last_db_ = 0.0f;
  }

  // Releases a stream together with whatever it left in the queue.
  void release(OpenStream& stream, uint32_t id) {
    stream.stream.reset();
    receiver().discard(id);
  }

  void start_switch() {
    switch_.emplace();
    switch_->stream = next_stream_++;
    switch_->opening.emplace(layer_, last_wanted_, sender().for_stream(switch_->stream));
  }

  // Takes the switch one step on: collects the open, hands over once the
  // new stream delivers sound (or has been open for handover_wait without
  // it, as a device that stays silent does), gives up when it failed.
  SwitchStep advance_switch() {
    Switch& s = *switch_;
    if (s.opening) {
      std::optional<std::expected<OpenStream, std::string>> result = s.opening->take();
      if (!result) return SwitchStep::kWaiting;
      s.opening.reset();
      if (!*result) return give_up_switch(result->error());
      std::expected<ToSixteenK, std::string> stage = ToSixteenK::create((*result)->sample_rate);
      if (!stage) {
        release(**result, s.stream);
        return give_up_switch("resampler: " + stage.error());
      }
      s.next = std::move(**result);
      s.next_stage = std::move(*stage);
      s.opened_at = Clock::now();
    }
    if (s.failed) return give_up_switch("the stream failed before it delivered");
    if (s.early.empty() && Clock::now() - s.opened_at < timing_.handover_wait) {
      return SwitchStep::kWaiting;
    }
    hand_over();
    return SwitchStep::kDone;
  }

  SwitchStep give_up_switch(const std::string& error) {
    logf("switch to {} failed: {}; closing {} first", device_words(last_wanted_), error,
         quoted(current_.name));
    if (switch_->next) release(*switch_->next, switch_->stream);
    receiver().discard(switch_->stream);
    switch_.reset();
    return SwitchStep::kFailed;
  }

  // The new stream takes over: the old one's audio is taken to its end,
  // the old stream released, and the new one's buffers so far delivered,
  // the first without what the old one delivered already.
  void hand_over() {
    OpenStream next = std::move(*switch_->next);
    ToSixteenK next_stage = std::move(*switch_->next_stage);
    const uint32_t next_stream = switch_->stream;
    const std::vector<Received> early = std::move(switch_->early);
    switch_.reset();
    block_.clear();
    stage_->drain(block_);
    if (!block_.empty()) push_block();
    release(current_, stream_);
    current_ = std::move(next);
    stage_ = std::move(next_stage);
    stream_ = next_stream;
    reset_gain();
    old_end_ = delivered_at_;
    events_.send(CaptureReopened{current_.name});
    for (const Received& got : early) deliver(got);
  }

  // Reopens after `delay` (none: at once), each attempt on the device
  // wanted at that moment (so a choice the host makes while attempts fail
  // is followed); false when the thread must end.
  bool reopen(std::chrono::milliseconds delay) {
    release(current_, stream_);
    if (stop_->load()) return false;
    bool reported = false;
    for (;;) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      seen_changes_ = wanted_->changes();
      last_wanted_ = wanted_device(*wanted_);
      const uint32_t stream = next_stream_++;
      std::expected<OpenStream, std::string> opened =
          layer_.open_input(last_wanted_, sender().for_stream(stream));
      const std::chrono::milliseconds failed_delay =
          delay.count() > 0 ? std::min(2 * delay, timing_.max_reopen_delay)
                            : timing_.first_reopen_delay;
      if (!opened) {
        logf("reopen failed: {}", opened.error());
        if (!reported) {
          reported = true;
          events_.send(CaptureUnavailable{opened.error()});
        }
        delay = failed_delay;
      } else if (std::expected<ToSixteenK, std::string> stage =
                     ToSixteenK::create(opened->sample_rate);
                 !stage) {
        release(*opened, stream);  // silently; the delay stays
        if (delay.count() == 0) delay = timing_.first_reopen_delay;
      } else {
        stage_ = std::move(*stage);
        current_ = std::move(*opened);
        stream_ = stream;
        break;
      }
      if (stop_->load()) return false;
    }
    reset_gain();
    old_end_.reset();
    events_.send(CaptureReopened{current_.name});
    return true;
  }

  std::shared_ptr<AudioBus> bus_;
  std::shared_ptr<std::atomic<bool>> stop_;
  CaptureEventSender events_;
  std::shared_ptr<WantedDevice> wanted_;
  InputLayer& layer_;
  const CaptureTiming timing_;
  std::pair<AudioSender, AudioReceiver> queue_;

  std::optional<std::string> last_wanted_;
  uint64_t seen_changes_ = 0;
  uint32_t next_stream_ = 1;
  uint32_t stream_ = 0;  // the current stream's number in the queue
  OpenStream current_;
  std::optional<ToSixteenK> stage_;
  std::optional<audio::Agc> agc_;
  float last_db_ = 0.0f;
  std::vector<float> block_;
  std::optional<Clock::time_point> delivered_at_;  // the current stream's last buffer
  std::optional<Clock::time_point> old_end_;       // set from a handover to the next buffer
  std::optional<Switch> switch_;
};

}  // namespace

void capture_loop(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                  CaptureEventSender events, std::shared_ptr<WantedDevice> wanted,
                  InputLayer& layer, const CaptureTiming& timing) {
  Capture capture(std::move(bus), std::move(stop), std::move(events), std::move(wanted), layer,
                  timing);
  capture.run();
}

std::thread spawn_capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted,
                          InputLayer& layer, const CaptureTiming& timing) {
  try {
    return std::thread([bus = std::move(bus), stop = std::move(stop), events = std::move(events),
                        wanted = std::move(wanted), &layer, timing]() mutable {
      pthread_setname_np(pthread_self(), "stt-capture");
      capture_loop(std::move(bus), std::move(stop), std::move(events), std::move(wanted), layer,
                   timing);
    });
  } catch (const std::system_error& e) {
    fatal("spawn capture thread");
  }
}

std::thread spawn_capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted) {
  return spawn_capture(std::move(bus), std::move(stop), std::move(events), std::move(wanted),
                       alsa_input_layer(), CaptureTiming{});
}

}  // namespace rev
