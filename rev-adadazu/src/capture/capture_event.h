#ifndef REV_CAPTURE_CAPTURE_EVENT_H_
#define REV_CAPTURE_CAPTURE_EVENT_H_

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "ipc/messages.h"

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

class CaptureEventState;

// Sending end of the unbounded capture-event queue; copies share it.
class CaptureEventSender {
 public:
  CaptureEventSender(const CaptureEventSender& other);
  CaptureEventSender& operator=(const CaptureEventSender& other);
  // The moved-from sender must not be used again.
  CaptureEventSender(CaptureEventSender&& other) noexcept = default;
  CaptureEventSender& operator=(CaptureEventSender&& other) noexcept;
  ~CaptureEventSender();

  // Appends the event; never waits. False (event dropped) when the receiver
  // is gone.
  bool send(CaptureEvent event) const;

 private:
  friend std::pair<CaptureEventSender, class CaptureEventReceiver> make_capture_event_queue();
  explicit CaptureEventSender(std::shared_ptr<CaptureEventState> state);
  std::shared_ptr<CaptureEventState> state_;
};

// Receiving end (the session, then the analyse thread).
class CaptureEventReceiver {
 public:
  enum class Status { kEvent, kTimeout, kClosed };
  struct Received {
    Status status;
    CaptureEvent event;  // meaningful for kEvent only
  };

  CaptureEventReceiver(CaptureEventReceiver&&) noexcept;
  CaptureEventReceiver& operator=(CaptureEventReceiver&&) noexcept;
  ~CaptureEventReceiver();

  // Waits up to `timeout` for the oldest event. kClosed when the queue is
  // empty and every sender is gone (the capture thread ended).
  Received receive(std::chrono::milliseconds timeout);

  // The oldest event without waiting (kTimeout when none is queued).
  Received try_receive() { return receive(std::chrono::milliseconds(0)); }

 private:
  friend std::pair<CaptureEventSender, CaptureEventReceiver> make_capture_event_queue();
  explicit CaptureEventReceiver(std::shared_ptr<CaptureEventState> state);
  std::shared_ptr<CaptureEventState> state_;
};

std::pair<CaptureEventSender, CaptureEventReceiver> make_capture_event_queue();

}  // namespace rev

#endif  // REV_CAPTURE_CAPTURE_EVENT_H_
