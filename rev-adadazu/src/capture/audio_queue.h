// The queue of mono buffers from the input streams to the capture thread.
#ifndef REV_CAPTURE_AUDIO_QUEUE_H_
#define REV_CAPTURE_AUDIO_QUEUE_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sync/channel.h"

namespace rev {

// One buffer of one stream, stamped with the time it arrived.
struct AudioEntry {
  std::vector<float> samples;
  uint32_t stream;
  std::chrono::steady_clock::time_point at;
};

// The streams marked failed, beside the queue.
struct StreamFailures;

// Sending end of the bounded queue of mono buffers from input streams'
// callbacks to the capture thread. Every sender speaks for one stream,
// numbered by the capture thread, so that buffers of two streams that run
// at the same time (a device switch) stay apart. Copies share the queue and
// the stream; a moved-from sender must not be used again. Never blocks.
class AudioSender {
 public:
  // A sender on the same queue for stream `stream`.
  AudioSender for_stream(uint32_t stream) const;
  uint32_t stream() const { return stream_; }

  // Appends a buffer of this sender's stream, stamped with the time it
  // arrived, unless the queue is full or the receiver is gone; then the
  // buffer is dropped and false returned. An empty buffer is the "stream
  // failed" signal.
  bool try_put(std::vector<float> samples) const;

  // Marks this sender's stream failed. Unlike the empty-buffer signal it
  // cannot be lost to a full queue.
  void raise_failure() const;

  // Ends the receiver's current wait (or its next one) early, without an
  // entry.
  void wake() const;

 private:
  friend std::pair<AudioSender, class AudioReceiver> make_audio_queue(size_t capacity);
  AudioSender(ChannelSender<AudioEntry> channel, std::shared_ptr<StreamFailures> failures,
              uint32_t stream);
  ChannelSender<AudioEntry> channel_;
  std::shared_ptr<StreamFailures> failures_;
  uint32_t stream_;
};

// Receiving end, owned by the capture thread. Once it is gone every
// try_put fails.
class AudioReceiver {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Status { kEntry, kTimeout, kWoken, kClosed };
  struct Received {
    Status status;
    std::vector<float> samples;  // the entry (empty for the failure signal)
    uint32_t stream = 0;         // whose entry it is
    Clock::time_point at{};      // when it was put
  };

  // Waits up to `timeout` for the oldest entry, of any stream. kWoken when
  // a sender's wake() ended the wait; kClosed when the queue is empty and
  // no sender is left.
  Received receive(std::chrono::milliseconds timeout);

  // Reads and clears the failure mark of `stream`.
  bool take_failure(uint32_t stream);

  // Drops every queued entry of `stream` and its failure mark, so nothing
  // of a released stream is seen afterwards.
  void discard(uint32_t stream);

 private:
  friend std::pair<AudioSender, AudioReceiver> make_audio_queue(size_t capacity);
  AudioReceiver(ChannelReceiver<AudioEntry> channel, std::shared_ptr<StreamFailures> failures);
  ChannelReceiver<AudioEntry> channel_;
  std::shared_ptr<StreamFailures> failures_;
};

// Entries the capture thread's queue holds, of all streams together.
inline constexpr size_t kAudioQueueEntries = 64;

// A new queue holding at most `capacity` entries; the sender is stream 0's.
std::pair<AudioSender, AudioReceiver> make_audio_queue(size_t capacity = kAudioQueueEntries);

}  // namespace rev

#endif  // REV_CAPTURE_AUDIO_QUEUE_H_
