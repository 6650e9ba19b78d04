#include "capture/capture_thread.h"

#include <pthread.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agc/agc.h"
#include "capture/audio_queue.h"
#include "capture/device_check.h"
#include "capture/gain_log.h"
#include "capture/open_failure.h"
#include "capture/to_sixteen_k.h"
#include "out/fatal.h"
#include "out/log.h"

namespace rev {

namespace {

using Clock = std::chrono::steady_clock;

// Room reserved once for the 16 kHz block of one device buffer.
constexpr size_t kBlockReserve = 4096;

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

  void run() {
    if (!open_first()) return;
    Clock::time_point check_started = Clock::now();
    // The stream has raised its failure flag. The flag survives a full
    // queue, where the empty entry is lost; it is raised after the stream's
    // last buffer was queued, so once it is seen the queue is drained
    // without waiting and the reopen comes when nothing is left.
    bool failed = false;
    while (!stop_->load()) {
      if (receiver().take_failure()) failed = true;
      AudioReceiver::Received got =
          receiver().receive(failed ? std::chrono::milliseconds(0) : timing_.wait);
      bool reopen_flag = false;
      if (got.status == AudioReceiver::Status::kEntry) {
        // An empty entry is the failure signal, queued behind the stream's
        // last buffer.
        if (got.samples.empty()) {
          reopen_flag = true;
        } else {
          deliver(got.samples);
        }
      } else {
        reopen_flag = failed;
      }

      bool check_reopen = false;
      if (Clock::now() - check_started >= timing_.device_check_every) {
        check_started = Clock::now();
        check_reopen = device_check(wanted_device(*wanted_), last_wanted_, current_.name, layer_);
      }
      if (check_reopen || reopen_flag) {
        if (!reopen()) return;
        failed = false;
      }
    }
  }

 private:
  AudioReceiver& receiver() { return queue_.second; }
  const AudioSender& sender() const { return queue_.first; }

  bool open_first() {
    last_wanted_ = wanted_device(*wanted_);
    std::expected<OpenStream, std::string> opened = layer_.open_input(last_wanted_, sender());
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

  void deliver(const std::vector<float>& samples) {
    block_.clear();
    stage_->process(samples, block_);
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
  void release(OpenStream& stream) {
    stream.stream.reset();
    receiver().discard_all();
  }

  // Reopens, each attempt on the device wanted at that moment (so a choice
  // the host makes while attempts fail is followed); false when the thread
  // must end.
  bool reopen() {
    release(current_);
    if (stop_->load()) return false;
    std::chrono::milliseconds delay = timing_.first_reopen_delay;
    bool reported = false;
    for (;;) {
      std::this_thread::sleep_for(delay);
      last_wanted_ = wanted_device(*wanted_);
      std::expected<OpenStream, std::string> opened = layer_.open_input(last_wanted_, sender());
      if (!opened) {
        logf("reopen failed: {}", opened.error());
        if (!reported) {
          reported = true;
          events_.send(CaptureUnavailable{opened.error()});
        }
        delay = std::min(2 * delay, timing_.max_reopen_delay);
      } else if (std::expected<ToSixteenK, std::string> stage =
                     ToSixteenK::create(opened->sample_rate);
                 !stage) {
        release(*opened);  // silently; the delay stays
      } else {
        stage_ = std::move(*stage);
        current_ = std::move(*opened);
        break;
      }
      if (stop_->load()) return false;
    }
    reset_gain();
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
  OpenStream current_;
  std::optional<ToSixteenK> stage_;
  std::optional<audio::Agc> agc_;
  float last_db_ = 0.0f;
  std::vector<float> block_;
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
  } catch (const std::system_error&) {
    fatal("spawn capture thread");
  }
}

std::thread spawn_capture(std::shared_ptr<AudioBus> bus, std::shared_ptr<std::atomic<bool>> stop,
                          CaptureEventSender events, std::shared_ptr<WantedDevice> wanted) {
  return spawn_capture(std::move(bus), std::move(stop), std::move(events), std::move(wanted),
                       alsa_input_layer(), CaptureTiming{});
}

}  // namespace rev
