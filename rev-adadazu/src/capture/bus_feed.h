// The current capture stream's way to the audio bus.
#ifndef REV_CAPTURE_BUS_FEED_H_
#define REV_CAPTURE_BUS_FEED_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agc/agc.h"
#include "ring/audio_bus.h"
#include "capture/audio_queue.h"
#include "capture/input_stream.h"
#include "capture/to_sixteen_k.h"

namespace rev {

// Releases a stream together with whatever it left in the queue, so that
// nothing of it is seen afterwards.
void release_stream(OpenStream& stream, uint32_t id, AudioReceiver& queue);

// Feeds the bus from the current stream: converts every buffer to 16 kHz,
// levels it with a gain control, stores the gain in the bus and pushes the
// samples. Owned by the capture thread.
class BusFeed {
 public:
  explicit BusFeed(std::shared_ptr<AudioBus> bus);

  // Feeds from `stream` (number `id` in the queue) through `stage`, with a
  // new gain control, every buffer whole: a first open or a reopen.
  void start(OpenStream stream, ToSixteenK stage, uint32_t id);

  // The same when `stream` takes over from the current one at a switch: the
  // current stream's audio is taken to its end (what its converter still
  // holds included) and the stream released with what it left in `queue`;
  // the new stream's first buffer leaves out what the old one delivered
  // already (heard_already).
  void take_over(OpenStream stream, ToSixteenK stage, uint32_t id, AudioReceiver& queue);

  // Converts, levels and pushes one buffer of the current stream.
  void deliver(const AudioReceiver::Received& got);

  // Releases the current stream with what it left in `queue`.
  void release(AudioReceiver& queue) { release_stream(current_, id_, queue); }

  uint32_t stream_id() const { return id_; }
  const std::string& device_name() const { return current_.name; }

 private:
  using Clock = std::chrono::steady_clock;

  void push_block();
  void reset_gain();

  std::shared_ptr<AudioBus> bus_;
  uint32_t id_ = 0;
  OpenStream current_;
  std::optional<ToSixteenK> stage_;
  std::optional<audio::Agc> agc_;
  float last_db_ = 0.0f;
  std::vector<float> block_;
  std::optional<Clock::time_point> delivered_at_;  // the current stream's last buffer
  std::optional<Clock::time_point> old_end_;       // set from a take-over to the next buffer
};

}  // namespace rev

#endif  // REV_CAPTURE_BUS_FEED_H_
