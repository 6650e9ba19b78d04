// The channel from the event senders (Out copies) to the writer thread.
#ifndef REV_REPORT_EVENT_CHANNEL_H_
#define REV_REPORT_EVENT_CHANNEL_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ipc/messages.h"
#include "sync/channel.h"

namespace rev {

// Events sent and events the writer has finished with, so a sender can
// wait until everything sent so far is out.
struct EventCounts {
  std::mutex mutex;
  std::condition_variable done;
  std::atomic<uint64_t> sent{0};  // counted before the event is queued
  uint64_t finished = 0;          // guarded by mutex
};

// Sending end of the unbounded event channel. Copies share it; the channel
// closes when the last one is gone, and the receiver still gets what is
// queued.
class EventSender {
 public:
  EventSender(ChannelSender<stt::Event> channel, std::shared_ptr<EventCounts> counts)
      : channel_(std::move(channel)), counts_(std::move(counts)) {}

  // Appends an event. Never waits for the writer.
  void push(stt::Event event) const;

  // Waits until every event pushed before this call has been marked done, or
  // until the timeout passes. True when all of them were done.
  bool wait_done(std::chrono::milliseconds timeout) const;

 private:
  ChannelSender<stt::Event> channel_;
  std::shared_ptr<EventCounts> counts_;
};

// Receiving end, the writer thread's.
class EventReceiver {
 public:
  EventReceiver(ChannelReceiver<stt::Event> channel, std::shared_ptr<EventCounts> counts)
      : channel_(std::move(channel)), counts_(std::move(counts)) {}

  // Blocks until an event is queued (returns it) or every sender is gone
  // and the channel is empty (returns nothing).
  std::optional<stt::Event> pop();

  // Called when done with a popped event (written or discarded).
  void mark_done();

 private:
  ChannelReceiver<stt::Event> channel_;
  std::shared_ptr<EventCounts> counts_;
};

std::pair<EventSender, EventReceiver> make_event_channel();

}  // namespace rev

#endif  // REV_REPORT_EVENT_CHANNEL_H_
