#include "capture/audio_queue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace rev {

namespace {

struct Entry {
  std::vector<float> samples;
  uint32_t stream;
  AudioReceiver::Clock::time_point at;
};

}  // namespace

class AudioQueueState {
 public:
  explicit AudioQueueState(size_t capacity_entries) : capacity(capacity_entries) {}

  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Entry> entries;       // guarded by mutex
  std::vector<uint32_t> failed;    // streams marked failed; guarded by mutex
  size_t senders = 0;              // guarded by mutex
  bool receiver_alive = true;      // guarded by mutex
  bool woken = false;              // guarded by mutex
  const size_t capacity;
};

AudioSender::AudioSender(std::shared_ptr<AudioQueueState> state, uint32_t stream)
    : state_(std::move(state)), stream_(stream) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

AudioSender::AudioSender(const AudioSender& other) : AudioSender(other.state_, other.stream_) {}

AudioSender& AudioSender::operator=(const AudioSender& other) {
  if (this != &other) {
    AudioSender copy(other);
    std::swap(state_, copy.state_);
    std::swap(stream_, copy.stream_);
  }
  return *this;
}

AudioSender& AudioSender::operator=(AudioSender&& other) noexcept {
  if (this != &other) {
    AudioSender old(std::move(*this));
    state_ = std::move(other.state_);
    stream_ = other.stream_;
  }
  return *this;
}

AudioSender::~AudioSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (--state_->senders == 0) state_->ready.notify_all();
}

AudioSender AudioSender::for_stream(uint32_t stream) const { return AudioSender(state_, stream); }

bool AudioSender::try_put(std::vector<float> samples) const {
  const AudioReceiver::Clock::time_point now = AudioReceiver::Clock::now();
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive || state_->entries.size() >= state_->capacity) return false;
    state_->entries.push_back(Entry{std::move(samples), stream_, now});
  }
  state_->ready.notify_one();
  return true;
}

void AudioSender::raise_failure() const {
  std::lock_guard lock(state_->mutex);
  if (std::ranges::find(state_->failed, stream_) == state_->failed.end()) {
    state_->failed.push_back(stream_);  // at most the two live streams'
  }
}

void AudioSender::wake() const {
  {
    std::lock_guard lock(state_->mutex);
    state_->woken = true;
  }
  state_->ready.notify_one();
}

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
  const bool any = state_->ready.wait_for(lock, timeout, [&] {
    return !state_->entries.empty() || state_->woken || state_->senders == 0;
  });
  const bool woken = std::exchange(state_->woken, false);
  if (!state_->entries.empty()) {
    Entry& front = state_->entries.front();
    Received r{Status::kEntry, std::move(front.samples), front.stream, front.at};
    state_->entries.pop_front();
    return r;
  }
  if (woken) return Received{Status::kWoken, {}};
  return Received{any ? Status::kClosed : Status::kTimeout, {}};
}

bool AudioReceiver::take_failure(uint32_t stream) {
  std::lock_guard lock(state_->mutex);
  return std::erase(state_->failed, stream) > 0;
}

void AudioReceiver::discard(uint32_t stream) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->entries, [&](const Entry& e) { return e.stream == stream; });
  std::erase(state_->failed, stream);
}

std::pair<AudioSender, AudioReceiver> make_audio_queue(size_t capacity) {
  auto state = std::make_shared<AudioQueueState>(capacity);
  return {AudioSender(state, 0), AudioReceiver(state)};
}

}  // namespace rev
