#include "capture/capture_event.h"

namespace rev {

CaptureEventReceiver::Received CaptureEventReceiver::receive(std::chrono::milliseconds timeout) {
  ChannelReceiver<CaptureEvent>::Received got = channel_.receive(timeout);
  if (got.item) return Received{Status::kEvent, std::move(*got.item)};
  // No sender wakes this queue: a wait ends with an event, at its timeout
  // or at the close.
  if (got.status == ChannelReceiver<CaptureEvent>::Status::kClosed) {
    return Received{Status::kClosed, CaptureEvent{}};
  }
  return Received{Status::kTimeout, CaptureEvent{}};
}

std::pair<CaptureEventSender, CaptureEventReceiver> make_capture_event_queue() {
  auto [sender, receiver] = make_channel<CaptureEvent>();
  return {std::move(sender), CaptureEventReceiver(std::move(receiver))};
}

}  // namespace rev
