// A channel between threads: many senders, one receiver, closed with its last sender.
#ifndef REV_SYNC_CHANNEL_H_
#define REV_SYNC_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace rev {

// What a channel's two ends share. Use it through ChannelSender and
// ChannelReceiver only.
template <typename T>
struct ChannelState {
  explicit ChannelState(size_t capacity_items) : capacity(capacity_items) {}

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;         // guarded by mutex
  size_t senders = 0;          // guarded by mutex
  bool receiver_alive = true;  // guarded by mutex
  bool woken = false;          // guarded by mutex
  const size_t capacity;
};

// No bound on the items a channel holds.
inline constexpr size_t kUnboundedChannel = std::numeric_limits<size_t>::max();

// Sending end. Copies share the channel and count as senders; the channel
// closes when the last one is destroyed. Never blocks beyond the lock,
// which is held only to append.
template <typename T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  ChannelSender(const ChannelSender& other) : ChannelSender(other.state_) {}
  ChannelSender& operator=(const ChannelSender& other) {
    if (this != &other) *this = ChannelSender(other);
    return *this;
  }
  // The moved-from sender must not be used again.
  ChannelSender(ChannelSender&& other) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      ChannelSender old(std::move(*this));
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~ChannelSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (--state_->senders == 0) state_->ready.notify_all();
  }

  // Appends `item` and returns true; false (the item dropped) when the
  // channel is full or the receiver is gone.
  bool send(T item) const {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive || state_->items.size() >= state_->capacity) return false;
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return true;
  }

  // Ends the receiver's current wait (or its next one) early, without an
  // item.
  void wake() const {
    {
      std::lock_guard lock(state_->mutex);
      state_->woken = true;
    }
    state_->ready.notify_one();
  }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

// Receiving end; its destruction empties the channel and makes later sends
// fail.
template <typename T>
class ChannelReceiver {
 public:
  enum class Status { kItem, kTimeout, kWoken, kClosed };
  struct Received {
    Status status;
    std::optional<T> item;  // set for kItem only
  };

  explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  // Waits up to `timeout` for the oldest item. kWoken when a sender's wake()
  // ended the wait (a wake that finds an item is spent with it); kClosed
  // when the channel is empty and no sender is left.
  Received receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    const bool any = state_->ready.wait_for(lock, timeout, [&] { return ready(); });
    return take(any);
  }

  // Waits without a time limit: kItem, kWoken or kClosed.
  Received receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return ready(); });
    return take(true);
  }

  // Drops every queued item for which `unwanted` holds.
  template <typename Pred>
  void discard_if(Pred unwanted) {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->items, unwanted);
  }

 private:
  bool ready() const { return !state_->items.empty() || state_->woken || state_->senders == 0; }

  Received take(bool any) {
    const bool woken = std::exchange(state_->woken, false);
    if (!state_->items.empty()) {
      Received r{Status::kItem, std::move(state_->items.front())};
      state_->items.pop_front();
      return r;
    }
    if (woken) return Received{Status::kWoken, std::nullopt};
    return Received{any ? Status::kClosed : Status::kTimeout, std::nullopt};
  }

  std::shared_ptr<ChannelState<T>> state_;
};

// A new channel holding at most `capacity` items (sends beyond it are
// dropped), with one sender and its receiver.
template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity = kUnboundedChannel) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace rev

#endif  // REV_SYNC_CHANNEL_H_
