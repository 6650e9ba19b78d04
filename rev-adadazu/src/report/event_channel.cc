/*
 * Pairs a channel with shared counts of sent and finished events, so senders can wait for the
 * writer. Each popped event needs one mark_done, or wait_done runs into its timeout.
 */
#include "report/event_channel.h"

namespace rev {

void EventSender::push(stt::Event event) const {
  // Counting before sending keeps `finished` from overtaking `sent`.
  counts_->sent.fetch_add(1, std::memory_order_relaxed);
  channel_.send(std::move(event));
}

bool EventSender::wait_done(std::chrono::milliseconds timeout) const {
  // Fixed before waiting, so later pushes do not raise the target.
  const uint64_t target = counts_->sent.load(std::memory_order_relaxed);
  std::unique_lock lock(counts_->mutex);
  return counts_->done.wait_for(lock, timeout, [&] { return counts_->finished >= target; });
}

std::optional<stt::Event> EventReceiver::pop() {
  for (;;) {
    ChannelReceiver<stt::Event>::Received got = channel_.receive();
    using Status = ChannelReceiver<stt::Event>::Status;
    if (got.status == Status::kItem) return std::move(got.item);
    if (got.status == Status::kClosed) return std::nullopt;
  }
}

void EventReceiver::mark_done() {
  {
    std::lock_guard lock(counts_->mutex);
    ++counts_->finished;
  }
  counts_->done.notify_all();
}

std::pair<EventSender, EventReceiver> make_event_channel() {
  auto [sender, receiver] = make_channel<stt::Event>();
  auto counts = std::make_shared<EventCounts>();
  return {EventSender(std::move(sender), counts), EventReceiver(std::move(receiver), counts)};
}

}  // namespace rev
