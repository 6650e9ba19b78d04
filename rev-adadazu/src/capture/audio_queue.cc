/*
 * Passes sample vectors from any number of senders to one receiver through a bounded queue whose
 * state both ends share. Senders do not wait for room: a full queue refuses the entry. The
 * receiver waits up to a timeout, and learns from the sender count when no more can come. A
 * failure flag travels outside the queue, so it gets through even when the queue is full.
 */
#include "capture/audio_queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace rev {

class AudioQueueState {
 public:
  explicit AudioQueueState(size_t capacity_entries) : capacity(capacity_entries) {}

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::vector<float>> entries;  // guarded by mutex
  size_t senders = 0;                      // guarded by mutex
  bool receiver_alive = true;              // guarded by mutex
  std::atomic<bool> failed{false};
  const size_t capacity;
};

AudioSender::AudioSender(std::shared_ptr<AudioQueueState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

AudioSender::AudioSender(const AudioSender& other) : AudioSender(other.state_) {}

AudioSender& AudioSender::operator=(const AudioSender& other) {
  if (this != &other) {
    // The copy counts itself in before the old state is counted out, so assigning between senders
    // of one queue never takes its count to zero.
    AudioSender copy(other);
    std::swap(state_, copy.state_);
  }
  return *this;
}

AudioSender& AudioSender::operator=(AudioSender&& other) noexcept {
  if (this != &other) {
    // old counts the replaced state down when the block ends; overwriting state_ alone would leave
    // that count too high and its receiver never told of the close.
    AudioSender old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

AudioSender::~AudioSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) state_->ready.notify_all();
}

bool AudioSender::try_put(std::vector<float> samples) const {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->entries.size() >= state_->capacity) return false;
    state_->entries.push_back(std::move(samples));
  }
  state_->ready.notify_one();
  return true;
}

void AudioSender::raise_failure() const { state_->failed.store(true); }

AudioReceiver::AudioReceiver(std::shared_ptr<AudioQueueState> state) : state_(std::move(state)) {}
AudioReceiver::AudioReceiver(AudioReceiver&&) noexcept = default;
AudioReceiver& AudioReceiver::operator=(AudioReceiver&&) noexcept = default;

AudioReceiver::~AudioReceiver() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->entries.clear();
}

AudioReceiver::Received AudioReceiver::receive(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  const bool any = state_->ready.wait_for(
      lock, timeout, [&] { return !state_->entries.empty() || state_->senders == 0; });
  // Entries come before the close: two left after the last sender ends give kEntry twice, then
  // kClosed.
  if (!state_->entries.empty()) {
    Received r{Status::kEntry, std::move(state_->entries.front())};
    state_->entries.pop_front();
    return r;
  }
  return Received{any ? Status::kClosed : Status::kTimeout, {}};
}

// Reading also clears the flag, so several raises before one take merge into one.
bool AudioReceiver::take_failure() { return state_->failed.exchange(false); }

void AudioReceiver::discard_all() {
  std::lock_guard lock(state_->mutex);
  state_->entries.clear();
  state_->failed.store(false);
}

std::pair<AudioSender, AudioReceiver> make_audio_queue(size_t capacity) {
  auto state = std::make_shared<AudioQueueState>(capacity);
  return {AudioSender(state), AudioReceiver(state)};
}

}  // namespace rev
