#include "ring/audio_bus.h"

#include <bit>
#include <cstdlib>
#include <exception>
#include <new>

#include "out/log.h"

namespace rev {

AudioBus::Guard::Guard(AudioBus& bus)
    : bus_(bus), lock_(bus.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

AudioBus::Guard::~Guard() {
  if (std::uncaught_exceptions() > exceptions_at_entry_) bus_.broken_ = true;
}

const Ring* AudioBus::Guard::ring() const { return bus_.broken_ ? nullptr : &bus_.ring_; }

std::shared_ptr<AudioBus> AudioBus::create(uint32_t seconds) {
  const size_t capacity = static_cast<size_t>(seconds) * kSampleRate;
  try {
    return std::shared_ptr<AudioBus>(new AudioBus(capacity));
  } catch (const std::bad_alloc&) {
    logf("out of memory creating a {} s audio bus", seconds);
    std::abort();
  }
}

AudioBus::AudioBus(size_t capacity)
    : ring_(capacity), gain_bits_(std::bit_cast<uint32_t>(1.0f)) {}

AudioBus::Guard AudioBus::lock() { return Guard(*this); }

void AudioBus::push(std::span<const float> samples) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!broken_) ring_.push(samples);
}

uint64_t AudioBus::head() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return broken_ ? 0 : ring_.written();
}

void AudioBus::store_gain(float gain) {
  gain_bits_.store(std::bit_cast<uint32_t>(gain), std::memory_order_relaxed);
}

float AudioBus::gain() const {
  return std::bit_cast<float>(gain_bits_.load(std::memory_order_relaxed));
}

void AudioBus::mark_broken() {
  std::lock_guard<std::mutex> hold(mutex_);
  broken_ = true;
}

bool AudioBus::broken() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return broken_;
}

}  // namespace rev
