// The capture thread's events for the session (opened, reopened, lost, failed).
#ifndef REV_CAPTURE_CAPTURE_EVENT_H_
#define REV_CAPTURE_CAPTURE_EVENT_H_

#include <chrono>
#include <string>
#include <utility>
#include <variant>

#include "ipc/messages.h"
#include "sync/channel.h"

namespace rev {

// The first open succeeded; sent once, before any audio reaches the bus.
struct CaptureOpened {
  std::string device_name;
};
// A reopen succeeded.
struct CaptureReopened {
  std::string device_name;
};
// The first open failed; the capture thread ends after sending it.
struct CaptureFailed {
  stt::ErrorCode code;
  std::string message;
};
// The first reopen attempt of an outage failed (the device is unplugged or
// held by another program); sent once per outage, and the thread goes on
// trying. The message is the attempt's error text.
struct CaptureUnavailable {
  std::string message;
};

// What the capture thread tells the session.
using CaptureEvent =
    std::variant<CaptureOpened, CaptureReopened, CaptureFailed, CaptureUnavailable>;

// Sending end of the unbounded capture-event queue; copies share it.
// send(event) appends the event and never waits; it returns false (the
// event dropped) when the receiver is gone.
using CaptureEventSender = ChannelSender<CaptureEvent>;

// Receiving end (the session, then the analyse thread).
class CaptureEventReceiver {
 public:
  enum class Status { kEvent, kTimeout, kClosed };
  struct Received {
    Status status;
    CaptureEvent event;  // meaningful for kEvent only
  };

  // Waits up to `timeout` for the oldest event. kClosed when the queue is
  // empty and every sender is gone (the capture thread ended).
  Received receive(std::chrono::milliseconds timeout);

  // The oldest event without waiting (kTimeout when none is queued).
  Received try_receive() { return receive(std::chrono::milliseconds(0)); }

 private:
  friend std::pair<CaptureEventSender, CaptureEventReceiver> make_capture_event_queue();
  explicit CaptureEventReceiver(ChannelReceiver<CaptureEvent> channel)
      : channel_(std::move(channel)) {}
  ChannelReceiver<CaptureEvent> channel_;
};

std::pair<CaptureEventSender, CaptureEventReceiver> make_capture_event_queue();

}  // namespace rev

#endif  // REV_CAPTURE_CAPTURE_EVENT_H_
