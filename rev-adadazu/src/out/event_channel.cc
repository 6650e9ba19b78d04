/*
 * One mutex guards the queue, the closed flag and two running counts; ready_ wakes the receiver,
 * and done_ wakes those waiting for events to be finished.
 */
#include "out/event_channel.h"

#include <utility>

namespace rev {

void EventChannel::push(stt::Event event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A discarded event stays uncounted, or wait_done() would wait for one that pop() never
    // returns.
    if (closed_) return;
    queue_.push_back(std::move(event));
    ++pushed_;
  }
  ready_.notify_one();
}

void EventChannel::close_sending() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<stt::Event> EventChannel::pop() {
  std::unique_lock<std::mutex> lock(mutex_);
  ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
  if (queue_.empty()) return std::nullopt;
  stt::Event event = std::move(queue_.front());
  queue_.pop_front();
  return event;
}

void EventChannel::mark_done() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++finished_;
  }
  done_.notify_all();
}

bool EventChannel::wait_done(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Fixed here so that later pushes cannot prolong the wait: with 5 pushed and 3 finished, two
  // more mark_done() calls end it.
  const uint64_t target = pushed_;
  return done_.wait_for(lock, timeout, [&] { return finished_ >= target; });
}

}  // namespace rev
