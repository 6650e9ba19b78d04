#include "capture/capture_thread.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "capture/audio_queue.h"
#include "capture/bus_feed.h"
#include "capture/device_change.h"
#include "capture/device_switch.h"
#include "capture/to_sixteen_k.h"
#include "report/fatal.h"
#include "report/log.h"
#include "sync/named_thread.h"

namespace rev {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Received = AudioReceiver::Received;

// The state of one capture thread between its first open and its end. It
// routes the queue's buffers: to the bus through the feed, or, while a
// device switch runs, through the switch; and it decides the reopens.
class Capture {
 public:
  Capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted, InputLayer& layer,
          const CaptureTiming& timing)
      : stop_(std::move(stop)),
        events_(std::move(events)),
        wanted_(std::move(wanted)),
        layer_(layer),
        timing_(timing),
        queue_(make_audio_queue(kAudioQueueEntries)),
        feed_(std::move(bus)),
        switch_(layer_, queue_, feed_, events_, timing_.handover_wait) {}

  ~Capture() { wanted_->watch(nullptr); }

  void run() {
    // A host's choice ends the wait for audio at once.
    wanted_->watch([waker = queue_.first] { waker.wake(); });
    seen_changes_ = wanted_->changes();
    if (!open_first()) return;
    check_started_ = Clock::now();
    while (!stop_->load()) {
      const std::optional<milliseconds> reopen_after =
          switch_.running() ? switch_step() : stream_step();
      if (reopen_after && !reopen(*reopen_after)) return;
    }
  }

 private:
  AudioReceiver& receiver() { return queue_.second; }
  const AudioSender& sender() const { return queue_.first; }

  bool open_first() {
    last_wanted_ = wanted_device(*wanted_);
    const uint32_t stream = next_stream_++;
    OpenResult opened = layer_.open_input(last_wanted_, sender().for_stream(stream));
    if (!opened) {
      events_.send(CaptureFailed{opened.error().code, opened.error().message});
      return false;
    }
    std::expected<ToSixteenK, std::string> stage = ToSixteenK::create(opened->sample_rate);
    if (!stage) {
      opened->stream.reset();
      events_.send(CaptureFailed{stt::ErrorCode::kMicUnavailable, "resampler: " + stage.error()});
      return false;
    }
    feed_.start(std::move(*opened), std::move(*stage), stream);
    events_.send(CaptureOpened{feed_.device_name()});
    return true;
  }

  // One wait on the current stream alone; the delay of the reopen it makes
  // due. A failed stream is reopened once every buffer it queued has reached
  // the bus: its failure mark survives a full queue, where the empty entry
  // is lost, and is raised after its last buffer was queued, so once it is
  // seen the queue is drained without waiting. A device change that the
  // check finds starts a switch, or a reopen when the stream has failed.
  std::optional<milliseconds> stream_step() {
    if (receiver().take_failure(feed_.stream_id())) failed_ = true;
    Received got = receiver().receive(failed_ ? milliseconds(0) : timing_.wait);
    if (got.status != AudioReceiver::Status::kEntry) {
      if (failed_) return timing_.first_reopen_delay;
    } else if (got.stream == feed_.stream_id()) {
      // An empty entry is the failure signal, queued behind the stream's
      // last buffer. Anything else is left over from a released stream.
      if (got.samples.empty()) {
        failed_ = true;
        return timing_.first_reopen_delay;
      }
      feed_.deliver(got);
    }
    if (!device_change_found()) return std::nullopt;
    if (failed_) return timing_.first_reopen_delay;
    switch_.start(last_wanted_, next_stream_++);
    return std::nullopt;
  }

  // One wait while a switch runs (the switch routes the buffers); one that
  // gives up makes a reopen due, at once or, when the current stream failed
  // meanwhile, after the first reopen delay.
  std::optional<milliseconds> switch_step() {
    switch (switch_.step(timing_.wait)) {
      case DeviceSwitch::Outcome::kGoingOn:
      case DeviceSwitch::Outcome::kHandedOver: return std::nullopt;
      case DeviceSwitch::Outcome::kGaveUp: return milliseconds(0);
      case DeviceSwitch::Outcome::kGaveUpCurrentFailed: return timing_.first_reopen_delay;
    }
    return std::nullopt;
  }

  // The device check, when it is due (every device_check_every, and at once
  // when the wanted device's cell changed): whether another device is due.
  bool device_change_found() {
    bool check_due = false;
    if (const uint64_t changes = wanted_->changes(); changes != seen_changes_) {
      seen_changes_ = changes;
      check_due = true;
    }
    if (Clock::now() - check_started_ >= timing_.device_check_every) {
      check_started_ = Clock::now();
      check_due = true;
    }
    return check_due &&
           device_change_due(wanted_device(*wanted_), last_wanted_, feed_.device_name(), layer_);
  }

  // Reopens after `delay` (none: at once), each attempt on the device
  // wanted at that moment (so a choice the host makes while attempts fail
  // is followed); false when the thread must end.
  bool reopen(milliseconds delay) {
    feed_.release(receiver());
    if (stop_->load()) return false;
    bool reported = false;
    while (!reopen_attempt(delay, reported)) {
      if (stop_->load()) return false;
    }
    failed_ = false;
    events_.send(CaptureReopened{feed_.device_name()});
    return true;
  }

  // One attempt after `delay`; on failure `delay` becomes the next one's
  // ("reopen failed: {}"; the first failure of an outage, `reported`, also
  // sends CaptureUnavailable; a stream without a converter is released
  // silently).
  bool reopen_attempt(milliseconds& delay, bool& reported) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    seen_changes_ = wanted_->changes();
    last_wanted_ = wanted_device(*wanted_);
    const uint32_t stream = next_stream_++;
    OpenResult opened = layer_.open_input(last_wanted_, sender().for_stream(stream));
    if (!opened) {
      logf("reopen failed: {}", opened.error().message);
      if (!reported) {
        reported = true;
        events_.send(CaptureUnavailable{opened.error().message});
      }
      delay = delay.count() > 0 ? std::min(2 * delay, timing_.max_reopen_delay)
                                : timing_.first_reopen_delay;
      return false;
    }
    std::expected<ToSixteenK, std::string> stage = ToSixteenK::create(opened->sample_rate);
    if (!stage) {
      release_stream(*opened, stream, receiver());  // the delay stays
      if (delay.count() == 0) delay = timing_.first_reopen_delay;
      return false;
    }
    feed_.start(std::move(*opened), std::move(*stage), stream);
    return true;
  }

  std::shared_ptr<std::atomic<bool>> stop_;
  CaptureEventSender events_;
  std::shared_ptr<WantedDevice> wanted_;
  InputLayer& layer_;
  const CaptureTiming timing_;
  // In this order: the switch goes first, then the current stream, then
  // the queue their callbacks send to.
  std::pair<AudioSender, AudioReceiver> queue_;
  BusFeed feed_;
  DeviceSwitch switch_;

  std::optional<std::string> last_wanted_;
  uint64_t seen_changes_ = 0;
  uint32_t next_stream_ = 1;
  Clock::time_point check_started_;
  bool failed_ = false;  // the current stream's, outside a switch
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
  auto thread = spawn_named("stt-capture", [bus = std::move(bus), stop = std::move(stop),
                                             events = std::move(events),
                                             wanted = std::move(wanted), &layer, timing]() mutable {
    capture_loop(std::move(bus), std::move(stop), std::move(events), std::move(wanted), layer,
                 timing);
  });
  if (!thread) fatal("spawn capture thread");
  return std::move(*thread);
}

std::thread spawn_capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted) {
  return spawn_capture(std::move(bus), std::move(stop), std::move(events), std::move(wanted),
                       alsa_input_layer(), CaptureTiming{});
}

}  // namespace rev
