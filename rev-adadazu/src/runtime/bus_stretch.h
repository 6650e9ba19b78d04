#ifndef REV_RUNTIME_BUS_STRETCH_H_
#define REV_RUNTIME_BUS_STRETCH_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "capture/audio_bus.h"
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

}  // namespace rev

#endif  // REV_RUNTIME_BUS_STRETCH_H_
