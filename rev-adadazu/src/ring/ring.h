// The sample timeline's storage: the newest samples, sliced by absolute position.
#ifndef REV_RING_RING_H_
#define REV_RING_RING_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace rev {

// Why a slice was refused. The one cause is Evicted: the stretch starts
// before the oldest sample still held.
struct RingError {
  // The oldest position held when the request was made.
  uint64_t oldest = 0;
};

// Debug form for log lines, e.g. "Evicted { oldest: 12345 }".
std::string debug_string(const RingError& error);

// The newest `capacity` samples of a timeline whose positions count every
// sample ever pushed. Not thread-safe: the audio bus guards it.
class Ring {
 public:
  // Allocates `capacity` zeroed samples. A zero capacity is a programming
  // error: the process aborts.
  explicit Ring(size_t capacity);

  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Appends samples at the head; of a push longer than the capacity only the
  // last `capacity` samples are stored, but all are counted. Allocates
  // nothing and never fails.
  void push(std::span<const float> samples);

  // Copy of positions [from, to), cut at the head; empty when nothing of it
  // has been written yet. Evicted when `from` is older than oldest(). The
  // returned vector is the only allocation.
  std::expected<std::vector<float>, RingError> slice(uint64_t from, uint64_t to) const;

  // Total samples ever pushed: the position one past the newest sample.
  uint64_t written() const { return written_; }

  // The oldest position still held: max(written - capacity, 0).
  uint64_t oldest() const { return written_ > capacity_ ? written_ - capacity_ : 0; }

  size_t capacity() const { return capacity_; }

 private:
  std::vector<float> buf_;
  size_t capacity_;
  uint64_t written_ = 0;
};

}  // namespace rev

#endif  // REV_RING_RING_H_
