// The session's one audio timeline: the ring behind a breakable lock, and the gain.
#ifndef REV_RING_AUDIO_BUS_H_
#define REV_RING_AUDIO_BUS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "ring/ring.h"
#include "sync/lock_cell.h"

namespace rev {

// The one audio timeline of a session or WAV run: a Ring behind a lock,
// shared by the writer (capture thread or WAV run) and the readers (analyser,
// decoder), plus a cell publishing the gain control's current gain.
//
// A holder that fails while holding the lock (an exception leaves a Guard's
// scope) breaks the bus for good: pushes are then dropped silently, head()
// is 0 and guards expose no ring.
class AudioBus {
 public:
  static constexpr uint32_t kSampleRate = 16000;
  // Length of the bus that sessions and WAV runs create.
  static constexpr uint32_t kSessionSeconds = 40;

  // Holds the bus lock for as long as it lives, so that a reader sees one
  // consistent head across several slices. Keep it only for copying.
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // The ring, or nullptr when the bus is broken.
    const Ring* ring() const { return held_.value(); }

   private:
    friend class AudioBus;
    explicit Guard(LockCell<Ring>& ring) : held_(ring.lock()) {}

    LockCell<Ring>::Guard held_;  // marks the bus broken when left by an exception
  };

  // A bus holding `seconds` x 16000 samples, empty, with gain 1.0. A zero
  // length aborts (a programming error), and so does running out of memory.
  static std::shared_ptr<AudioBus> create(uint32_t seconds);

  AudioBus(const AudioBus&) = delete;
  AudioBus& operator=(const AudioBus&) = delete;

  // Takes the lock until the returned guard goes out of scope.
  Guard lock();

  // Appends samples under the lock; dropped silently when broken. Allocates
  // nothing.
  void push(std::span<const float> samples);

  // Position one past the newest sample, read under the lock; 0 when broken.
  uint64_t head() const;

  // The gain applied to the most recent block; 1.0 until first stored.
  // Lock-free; no ordering with the ring's contents.
  void store_gain(float gain);
  float gain() const;

  // Breaks the bus as a failing holder does (lets tests of writers and
  // readers see a broken bus).
  void mark_broken();
  bool broken() const;

 private:
  explicit AudioBus(size_t capacity);

  LockCell<Ring> ring_;
  std::atomic<uint32_t> gain_bits_;
};

// Milliseconds on the wire for a timeline position: position x 1000 / 16000,
// rounded down.
constexpr uint64_t position_ms(uint64_t position) {
  return position * 1000 / AudioBus::kSampleRate;
}

}  // namespace rev

#endif  // REV_RING_AUDIO_BUS_H_
