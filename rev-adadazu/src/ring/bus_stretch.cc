/*
 * Copies sample ranges out under the bus lock, so callers work on their own vectors while the
 * writer goes on pushing.
 */
#include "ring/bus_stretch.h"

#include <algorithm>
#include <utility>

namespace rev {

std::expected<std::vector<float>, StretchLost> copy_stretch(AudioBus& bus, uint64_t from,
                                                            uint64_t to) {
  // Declared outside the block so the lock is released before the result is checked and moved.
  std::expected<std::vector<float>, RingError> copied;
  {
    AudioBus::Guard guard = bus.lock();
    const Ring* ring = guard.ring();
    if (ring == nullptr) return std::unexpected(StretchLost{});
    copied = ring->slice(from, to);
  }
  if (!copied) return std::unexpected(StretchLost{copied.error()});
  return std::move(*copied);
}

std::optional<HeadStretch> copy_newest(AudioBus& bus, uint64_t length, uint64_t seen) {
  AudioBus::Guard guard = bus.lock();
  const Ring* ring = guard.ring();
  if (ring == nullptr) return std::nullopt;
  const uint64_t head = ring->written();
  // The first test also keeps head - length from wrapping below zero, as 1000 - 1600 would.
  if (head < length || head == seen) return std::nullopt;
  return HeadStretch{head, ring->slice(head - length, head).value_or(std::vector<float>())};
}

std::vector<float> copy_ending_at(AudioBus& bus, uint64_t end, uint64_t length) {
  AudioBus::Guard guard = bus.lock();
  const Ring* ring = guard.ring();
  if (ring == nullptr) return {};
  // With end 50000 and length 16384 this starts at 33616, or at 40000 if that is the oldest sample
  // held.
  const uint64_t from = std::max(end >= length ? end - length : 0, ring->oldest());
  return ring->slice(from, end).value_or(std::vector<float>());
}

}  // namespace rev
