/*
 * Copies a span of samples out of the shared bus under its lock and folds both failures, a missing
 * ring and a refused range, into one error type.
 */
#include "runtime/bus_stretch.h"

#include <utility>

namespace rev {

std::expected<std::vector<float>, StretchLost> copy_stretch(AudioBus& bus, uint64_t from,
                                                            uint64_t to) {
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

}  // namespace rev
