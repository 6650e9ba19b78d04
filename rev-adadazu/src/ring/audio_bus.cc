/*
 * Wraps one ring in a breakable lock and keeps the gain in a separate atomic, so reading the gain
 * never waits for a copy in progress.
 */
#include "ring/audio_bus.h"

#include <bit>
#include <cstdlib>
#include <new>

#include "report/log.h"

namespace rev {

std::shared_ptr<AudioBus> AudioBus::create(uint32_t seconds) {
  // Forty seconds give 40 x 16000 = 640000 samples.
  const size_t capacity = static_cast<size_t>(seconds) * kSampleRate;
  try {
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<AudioBus>(new AudioBus(capacity));
  } catch (const std::bad_alloc&) {
    logf("out of memory creating a {} s audio bus", seconds);
    std::abort();
  }
}

AudioBus::AudioBus(size_t capacity)
    : ring_(capacity), gain_bits_(std::bit_cast<uint32_t>(1.0f)) {}

AudioBus::Guard AudioBus::lock() { return Guard(ring_); }

void AudioBus::push(std::span<const float> samples) {
  ring_.write([&](Ring& ring) { ring.push(samples); });
}

uint64_t AudioBus::head() const {
  // Stays 0 when the ring is broken and the callback is not run.
  uint64_t head = 0;
  ring_.read([&](const Ring& ring) { head = ring.written(); });
  return head;
}

void AudioBus::store_gain(float gain) {
  gain_bits_.store(std::bit_cast<uint32_t>(gain), std::memory_order_relaxed);
}

float AudioBus::gain() const {
  return std::bit_cast<float>(gain_bits_.load(std::memory_order_relaxed));
}

void AudioBus::mark_broken() { ring_.mark_broken(); }

bool AudioBus::broken() const { return ring_.broken(); }

}  // namespace rev
