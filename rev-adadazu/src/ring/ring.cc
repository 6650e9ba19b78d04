/*
 * Keeps the sample at position p in slot p % capacity_, so pushing and slicing both copy in runs
 * that stop at the buffer's end. Only written_ advances; the oldest held position is derived from
 * it.
 */
#include "ring/ring.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace rev {

std::string debug_string(const RingError& error) {
  return "Evicted { oldest: " + std::to_string(error.oldest) + " }";
}

namespace {

// Called in the initialiser list, so zero is refused before any modulo by the capacity.
size_t checked_capacity(size_t capacity) {
  if (capacity == 0) {
    std::fputs("[REV-ADADAZU] ring capacity must be greater than 0\n", stderr);
    std::abort();
  }
  return capacity;
}

}  // namespace

Ring::Ring(size_t capacity) : buf_(checked_capacity(capacity), 0.0f), capacity_(capacity) {}

void Ring::push(std::span<const float> samples) {
  if (samples.size() > capacity_) {
    // The head of this push would be overwritten by its own tail.
    written_ += samples.size() - capacity_;
    // With capacity 4, a first push of 10 samples counts 6 as passed and stores the last 4 as
    // positions 6 to 9.
    samples = samples.last(capacity_);
  }
  // At most two runs: up to the end of the buffer, then from its start.
  while (!samples.empty()) {
    const size_t at = static_cast<size_t>(written_ % capacity_);
    const size_t run = std::min(samples.size(), capacity_ - at);
    std::memcpy(buf_.data() + at, samples.data(), run * sizeof(float));
    written_ += run;
    samples = samples.subspan(run);
  }
}

std::expected<std::vector<float>, RingError> Ring::slice(uint64_t from, uint64_t to) const {
  if (from < oldest()) return std::unexpected(RingError{oldest()});
  const uint64_t end = std::min(to, written_);
  std::vector<float> out;
  // Also covers a reversed range, whose unsigned difference would wrap in the reserve below.
  if (end <= from) return out;
  out.reserve(static_cast<size_t>(end - from));
  uint64_t p = from;
  while (p < end) {
    const size_t at = static_cast<size_t>(p % capacity_);
    // With capacity 4, positions 6 to 8 come from slots 2 and 3, then slot 0.
    const size_t run = static_cast<size_t>(std::min<uint64_t>(end - p, capacity_ - at));
    out.insert(out.end(), buf_.begin() + at, buf_.begin() + at + run);
    p += run;
  }
  return out;
}

}  // namespace rev
