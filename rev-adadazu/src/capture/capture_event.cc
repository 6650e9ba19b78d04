/*
 * Passes events from sender copies to one receiver through a shared, mutex-guarded deque with no
 * size limit. Senders are counted by their constructors and destructor, and the receiver clears a
 * flag when it goes. These two facts let each end learn that the other has gone.
 */
#include "capture/capture_event.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace rev {

class CaptureEventState {
 public:
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<CaptureEvent> events;  // guarded by mutex
  size_t senders = 0;               // guarded by mutex
  bool receiver_alive = true;       // guarded by mutex
};

CaptureEventSender::CaptureEventSender(std::shared_ptr<CaptureEventState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

CaptureEventSender::CaptureEventSender(const CaptureEventSender& other)
    : CaptureEventSender(other.state_) {}

// Copying before the swap counts the new queue first; the temporary then leaves the old queue with
// its destructor.
CaptureEventSender& CaptureEventSender::operator=(const CaptureEventSender& other) {
  if (this != &other) {
    CaptureEventSender copy(other);
    std::swap(state_, copy.state_);
  }
  return *this;
}

CaptureEventSender& CaptureEventSender::operator=(CaptureEventSender&& other) noexcept {
  if (this != &other) {
    // Takes over the old state so that its destructor lowers the old count. The count of other's
    // queue stays as it was, since its share only changes hands.
    CaptureEventSender old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

CaptureEventSender::~CaptureEventSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  // Wakes a waiting receiver so that it sees the closed queue without sitting out its timeout.
  if (--state_->senders == 0) state_->ready.notify_all();
}

bool CaptureEventSender::send(CaptureEvent event) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->events.push_back(std::move(event));
  }
  state_->ready.notify_one();
  return true;
}

CaptureEventReceiver::CaptureEventReceiver(std::shared_ptr<CaptureEventState> state)
    : state_(std::move(state)) {}
CaptureEventReceiver::CaptureEventReceiver(CaptureEventReceiver&&) noexcept = default;
CaptureEventReceiver& CaptureEventReceiver::operator=(CaptureEventReceiver&&) noexcept = default;

CaptureEventReceiver::~CaptureEventReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->events.clear();
}

CaptureEventReceiver::Received CaptureEventReceiver::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const bool any = state_->ready.wait_for(
      lock, timeout, [&] { return !state_->events.empty() || state_->senders == 0; });
  // Events come before closure: with one event queued and no senders left, this call returns
  // kEvent and the next kClosed.
  if (!state_->events.empty()) {
    Received r{Status::kEvent, std::move(state_->events.front())};
    state_->events.pop_front();
    return r;
  }
  return Received{any ? Status::kClosed : Status::kTimeout, CaptureEvent{}};
}

std::pair<CaptureEventSender, CaptureEventReceiver> make_capture_event_queue() {
  auto state = std::make_shared<CaptureEventState>();
  return {CaptureEventSender(state), CaptureEventReceiver(state)};
}

}  // namespace rev
