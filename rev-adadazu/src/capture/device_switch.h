// A change of capture device while the current stream goes on.
#ifndef REV_CAPTURE_DEVICE_SWITCH_H_
#define REV_CAPTURE_DEVICE_SWITCH_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/audio_queue.h"
#include "capture/background_open.h"
#include "capture/bus_feed.h"
#include "capture/capture_event.h"
#include "capture/input_layer.h"
#include "capture/input_stream.h"
#include "capture/to_sixteen_k.h"

namespace rev {

// Reopen or switch. When the device check (device_change_due) finds another
// device due, a healthy stream is switched from: the new device is opened
// beside it and takes over without a gap. A stream that has failed is
// reopened instead: released first, then opened anew after a delay, on the
// device wanted at that moment. While a switch runs, a failure of the
// current stream waits for it: the switch either hands over (and the failed
// stream goes with the hand-over) or gives up, and then the capture thread
// reopens, at once when the current stream is still healthy (it is closed
// first: some devices open only once), after the first reopen delay when it
// failed meanwhile.
//
// The switch, run by the capture thread: start() opens the new device on a
// thread of its own (BackgroundOpen); each step() then routes one buffer of
// either stream. The current stream's buffers go on to the bus as before.
// The new stream's are kept for the hand-over, except the all-zero buffers
// it begins with (a sound server's plugin gives them before its source is
// linked, while the old stream still hears the room). The new stream takes
// over when its first kept buffer comes, or once it has been open for the
// handover wait without one (a device that stays silent): the feed takes
// it over (BusFeed::take_over), CaptureReopened is sent and the kept
// buffers are delivered. The switch gives up when the open fails, no rate
// converter can be made for it, or the new stream fails before it takes
// over; it then writes "switch to {device} failed: {reason}; closing
// {current device} first" and releases the new stream.
class DeviceSwitch {
 public:
  enum class Outcome {
    kGoingOn,               // still opening or waiting for the new stream
    kHandedOver,            // the new stream is the current one now
    kGaveUp,                // the current stream goes on, healthy
    kGaveUpCurrentFailed,   // the current stream failed meanwhile
  };

  // A switch on `layer` for the capture thread's queue, feed and events
  // (all must outlive it), handing over after `handover_wait` at the latest.
  DeviceSwitch(InputLayer& layer, std::pair<AudioSender, AudioReceiver>& queue, BusFeed& feed,
               CaptureEventSender& events, std::chrono::milliseconds handover_wait);

  // Starts a switch to `device` (nothing: the default device) as stream
  // `id` of the queue. Not while one runs.
  void start(std::optional<std::string> device, uint32_t id);

  // Whether a switch runs (from start() until a step hands over or gives up).
  bool running() const { return state_.has_value(); }

  // One wait of the capture thread while the switch runs: takes both
  // streams' failure marks, waits up to `wait` for one entry of the queue
  // and routes it, then takes the switch a step on.
  Outcome step(std::chrono::milliseconds wait);

 private:
  using Clock = std::chrono::steady_clock;
  using Received = AudioReceiver::Received;

  struct State {
    std::optional<std::string> device;
    uint32_t id = 0;
    std::optional<BackgroundOpen> opening;  // until its result is taken
    std::optional<OpenStream> next;
    std::optional<ToSixteenK> next_stage;
    Clock::time_point opened_at{};
    std::vector<Received> early;  // the new stream's buffers kept so far
    bool failed = false;          // the new stream's
    bool current_failed = false;
  };

  AudioReceiver& receiver() { return queue_.second; }
  void route(Received got);
  Outcome advance();
  Outcome hand_over();
  Outcome give_up(const std::string& reason);

  InputLayer& layer_;
  std::pair<AudioSender, AudioReceiver>& queue_;
  BusFeed& feed_;
  CaptureEventSender& events_;
  const std::chrono::milliseconds handover_wait_;
  std::optional<State> state_;
};

}  // namespace rev

#endif  // REV_CAPTURE_DEVICE_SWITCH_H_
