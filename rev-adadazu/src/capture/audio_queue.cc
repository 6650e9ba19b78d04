/*
 * Carries stream-numbered buffers through one bounded channel, with a mutex-guarded list of failed
 * streams beside it. Senders made by for_stream share both and differ only in their number, while
 * the receiver unpacks channel items into its own result type. Because the list is separate, a
 * failure mark gets through even when the channel is full.
 */
#include "capture/audio_queue.h"

#include <algorithm>
#include <mutex>

namespace rev {

struct StreamFailures {
  std::mutex mutex;
  std::vector<uint32_t> failed;  // guarded by mutex; at most the two live streams'
};

namespace {

using AudioChannel = ChannelReceiver<AudioEntry>;

AudioReceiver::Status status_of(AudioChannel::Status status) {
  switch (status) {
    case AudioChannel::Status::kItem: return AudioReceiver::Status::kEntry;
    case AudioChannel::Status::kTimeout: return AudioReceiver::Status::kTimeout;
    case AudioChannel::Status::kWoken: return AudioReceiver::Status::kWoken;
    case AudioChannel::Status::kClosed: break;
  }
  return AudioReceiver::Status::kClosed;
}

}  // namespace

AudioSender::AudioSender(ChannelSender<AudioEntry> channel,
                         std::shared_ptr<StreamFailures> failures, uint32_t stream)
    : channel_(std::move(channel)), failures_(std::move(failures)), stream_(stream) {}

AudioSender AudioSender::for_stream(uint32_t stream) const {
  return AudioSender(channel_, failures_, stream);
}

bool AudioSender::try_put(std::vector<float> samples) const {
  return channel_.send(AudioEntry{std::move(samples), stream_, AudioReceiver::Clock::now()});
}

// The mark alone does not end a wait in receive; that takes wake() or an entry. A stream already
// marked is not added twice.
void AudioSender::raise_failure() const {
  std::lock_guard lock(failures_->mutex);
  if (std::ranges::find(failures_->failed, stream_) == failures_->failed.end()) {
    failures_->failed.push_back(stream_);
  }
}

void AudioSender::wake() const { channel_.wake(); }

AudioReceiver::AudioReceiver(ChannelReceiver<AudioEntry> channel,
                             std::shared_ptr<StreamFailures> failures)
    : channel_(std::move(channel)), failures_(std::move(failures)) {}

AudioReceiver::Received AudioReceiver::receive(std::chrono::milliseconds timeout) {
  AudioChannel::Received got = channel_.receive(timeout);
  // Without an item only the status has meaning: stream stays 0 and the time stays the clock's
  // epoch.
  if (!got.item) return Received{status_of(got.status), {}};
  AudioEntry& entry = *got.item;
  return Received{Status::kEntry, std::move(entry.samples), entry.stream, entry.at};
}

bool AudioReceiver::take_failure(uint32_t stream) {
  std::lock_guard lock(failures_->mutex);
  return std::erase(failures_->failed, stream) > 0;
}

// The stream must be released first, or its callbacks could queue more entries after this returns.
void AudioReceiver::discard(uint32_t stream) {
  channel_.discard_if([&](const AudioEntry& e) { return e.stream == stream; });
  std::lock_guard lock(failures_->mutex);
  std::erase(failures_->failed, stream);
}

std::pair<AudioSender, AudioReceiver> make_audio_queue(size_t capacity) {
  auto [sender, receiver] = make_channel<AudioEntry>(capacity);
  auto failures = std::make_shared<StreamFailures>();
  // Braces evaluate left to right, so the list pointer is copied here before the next line moves
  // it away.
  return {AudioSender(std::move(sender), failures, 0),
          AudioReceiver(std::move(receiver), std::move(failures))};
}

}  // namespace rev
