// Stretches of the audio bus copied out by position.
#ifndef REV_RING_BUS_STRETCH_H_
#define REV_RING_BUS_STRETCH_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "ring/audio_bus.h"
#include "ring/ring.h"

namespace rev {

// Why a stretch of the bus could not be copied: the ring refused it
// (`evicted`), or, without that, the bus is broken.
struct StretchLost {
  std::optional<RingError> evicted;
};

// Copies positions [from, to) out of the bus, holding its lock only for the
// copy; as Ring::slice, cut at the head and empty when nothing of it has
// been written yet.
std::expected<std::vector<float>, StretchLost> copy_stretch(AudioBus& bus, uint64_t from,
                                                            uint64_t to);

// The head and the `length` samples before it, read under one hold of the
// lock.
struct HeadStretch {
  uint64_t head = 0;
  std::vector<float> samples;
};

// The newest `length` samples with the head they end at. Nothing when the
// bus is broken, holds fewer than `length` samples so far, or its head is
// still `seen` (nothing new since the caller last looked); no copy is made
// then.
std::optional<HeadStretch> copy_newest(AudioBus& bus, uint64_t length, uint64_t seen);

// Up to `length` samples ending at `end`: positions [end - length, end),
// starting at the oldest one held when the ring no longer holds them all,
// and cut at the head. Empty when the bus is broken.
std::vector<float> copy_ending_at(AudioBus& bus, uint64_t end, uint64_t length);

}  // namespace rev

#endif  // REV_RING_BUS_STRETCH_H_
