#ifndef REV_CAPTURE_AUDIO_QUEUE_H_
#define REV_CAPTURE_AUDIO_QUEUE_H_

#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace rev {

class AudioQueueState;

// Sending end of the bounded queue of mono buffers from an input stream's
// callbacks to the capture thread. Copies share the queue. Never blocks.
class AudioSender {
 public:
  AudioSender(const AudioSender& other);
  AudioSender& operator=(const AudioSender& other);
  // The moved-from sender must not be used again.
  AudioSender(AudioSender&& other) noexcept = default;
  AudioSender& operator=(AudioSender&& other) noexcept;
  ~AudioSender();

  // Appends a buffer unless the queue is full or the receiver is gone; then
  // the buffer is dropped and false returned. An empty buffer is the
  // "stream failed" signal.
  bool try_put(std::vector<float> samples) const;

  // Raises the stream-failed flag. Unlike the empty-buffer signal it cannot
  // be lost to a full queue.
  void raise_failure() const;

 private:
  friend std::pair<AudioSender, class AudioReceiver> make_audio_queue(size_t capacity);
  explicit AudioSender(std::shared_ptr<AudioQueueState> state);
  std::shared_ptr<AudioQueueState> state_;
};

// Receiving end, owned by the capture thread.
class AudioReceiver {
 public:
  enum class Status { kEntry, kTimeout, kClosed };
  struct Received {
    Status status;
    std::vector<float> samples;  // the entry (empty for the failure signal)
  };

  AudioReceiver(AudioReceiver&&) noexcept;
  AudioReceiver& operator=(AudioReceiver&&) noexcept;
  ~AudioReceiver();

  // Waits up to `timeout` for the oldest entry. kClosed when the queue is
  // empty and no sender is left.
  Received receive(std::chrono::milliseconds timeout);

  // Reads and clears the stream-failed flag.
  bool take_failure();

  // Drops every queued entry and clears the stream-failed flag, so nothing
  // of a released stream is seen afterwards.
  void discard_all();

 private:
  friend std::pair<AudioSender, AudioReceiver> make_audio_queue(size_t capacity);
  explicit AudioReceiver(std::shared_ptr<AudioQueueState> state);
  std::shared_ptr<AudioQueueState> state_;
};

// Entries the capture thread's queue holds.
inline constexpr size_t kAudioQueueEntries = 64;

// A new queue holding at most `capacity` entries.
std::pair<AudioSender, AudioReceiver> make_audio_queue(size_t capacity = kAudioQueueEntries);

}  // namespace rev

#endif  // REV_CAPTURE_AUDIO_QUEUE_H_
