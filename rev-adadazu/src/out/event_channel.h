#ifndef REV_OUT_EVENT_CHANNEL_H_
#define REV_OUT_EVENT_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "ipc/messages.h"

namespace rev {

// Unbounded multi-producer, single-consumer queue of events between the
// senders (Out copies) and the writer thread. Also counts events handed to
// the writer and events it has finished with, so a sender can wait until
// everything sent so far is out.
class EventChannel {
 public:
  EventChannel() = default;
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  // Appends an event. Never waits for the writer; the lock is held only for
  // the append. Discarded after close_sending().
  void push(stt::Event event);

  // Marks that no sender is left. The receiver still gets what is queued.
  void close_sending();

  // Blocks until an event is queued (returns it) or the channel is closed
  // and empty (returns nothing).
  std::optional<stt::Event> pop();

  // Called by the receiver when it is done with a popped event (written or
  // discarded).
  void mark_done();

  // Waits until every event pushed before this call has been marked done, or
  // until the timeout passes. True when all of them were done.
  bool wait_done(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable done_;
  std::deque<stt::Event> queue_;
  uint64_t pushed_ = 0;
  uint64_t finished_ = 0;
  bool closed_ = false;
};

}  // namespace rev

#endif  // REV_OUT_EVENT_CHANNEL_H_
