#include "noise_floor/calibrator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace audio {

namespace {

constexpr float kQuietVad = 0.15f;    // a frame below this probability is quiet
constexpr uint64_t kWarmupMs = 200;   // frames up to here are ignored
constexpr uint64_t kQuietNeededMs = 1500;
constexpr uint64_t kTimeLimitMs = 10200;
constexpr float kKeep = 0.995f;       // moving-average weight of the stored floor
constexpr float kTake = 0.005f;       // and of the new frame
constexpr float kHysteresis = 0.05f;  // publish when a threshold moves by more
constexpr float kMinFloor = 0.00001f;
constexpr float kMinGate = 0.004f;
constexpr float kMaxGate = 0.05f;
constexpr float kDefaultGate = 0.004f;
constexpr float kDefaultVad = 0.5f;

uint32_t saturating_inc(uint32_t v) {
  return v == std::numeric_limits<uint32_t>::max() ? v : v + 1;
}

// Maps a float's bits to an integer whose order is the IEEE 754 total order.
int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<int32_t>(v);
  return bits < 0 ? bits ^ 0x7FFFFFFF : bits;
}

// The element that sorting ascending in the total order puts at `index`.
float order_statistic(std::vector<float>& values, size_t index) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index),
                   values.end(),
                   [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  return values[index];
}

bool moved(float now, float before) {
  return std::fabs(now - before) > std::max(before, 0.000001f) * kHysteresis;
}

}  // namespace

Calibration calibration_for_floor(float f) {
  const float floor = std::isnan(f) || f < kMinFloor ? kMinFloor : f;
  const float gate = std::min(kMaxGate, std::max(kMinGate, 2.0f * floor));
  const float position = (20.0f * std::log10(floor) + 55.0f) / 25.0f;
  const float vad = 0.5f + 0.3f * std::min(1.0f, std::max(0.0f, position));
  return Calibration{floor, gate, vad};
}

Calibrator::Calibrator(uint32_t frame_ms) : frame_ms_(frame_ms) {}

std::optional<Calibration> Calibrator::feed(float rms, std::optional<float> vad,
                                            bool in_utterance) {
  zero_frames_ = rms == 0.0f ? saturating_inc(zero_frames_) : 0;
  frames_ = saturating_inc(frames_);
  const bool quiet = !vad || *vad < kQuietVad;
  if (calibration_) {
    if (in_utterance || !quiet) return std::nullopt;
    return feed_calibrated(rms);
  }
  return feed_calibrating(rms, quiet);
}

std::optional<Calibration> Calibrator::feed_calibrated(float rms) {
  Calibration& stored = *calibration_;
  const float average = kKeep * stored.floor + kTake * rms;
  const Calibration next = calibration_for_floor(average);
  if (moved(next.gate, stored.gate) || moved(next.vad_threshold, stored.vad_threshold)) {
    stored = next;
    return stored;
  }
  // The floor keeps averaging; the thresholds only move in steps above 5 %.
  stored.floor = average;
  return std::nullopt;
}

std::optional<Calibration> Calibrator::feed_calibrating(float rms, bool quiet) {
  const uint64_t elapsed = uint64_t{frames_} * frame_ms_;
  if (elapsed <= kWarmupMs) return std::nullopt;
  levels_.push_back(rms);
  if (quiet) quiet_levels_.push_back(rms);
  const uint64_t quiet_ms = uint64_t{frame_ms_} * quiet_levels_.size();
  if (elapsed < kTimeLimitMs && quiet_ms < kQuietNeededMs) return std::nullopt;

  // The upper median of the quiet frames, or the 5th percentile of all
  // frames when the time limit came first.
  const float estimate = quiet_ms >= kQuietNeededMs
                             ? order_statistic(quiet_levels_, quiet_levels_.size() / 2)
                             : order_statistic(levels_, levels_.size() / 20);
  calibration_ = calibration_for_floor(estimate);
  quiet_levels_.clear();
  levels_.clear();
  return calibration_;
}

void Calibrator::rescale(float ratio) {
  if (!std::isfinite(ratio) || !(ratio > 0.0f)) return;
  if (calibration_) {
    calibration_ = calibration_for_floor(calibration_->floor * ratio);
    return;
  }
  for (float& v : quiet_levels_) v *= ratio;
  for (float& v : levels_) v *= ratio;
}

bool Calibrator::is_speech(float rms, float vad) const {
  const float gate = calibration_ ? calibration_->gate : kDefaultGate;
  const float vad_threshold = calibration_ ? calibration_->vad_threshold : kDefaultVad;
  return gate <= rms && vad_threshold <= vad;
}

uint32_t Calibrator::silent_ms() const {
  const uint64_t ms = uint64_t{zero_frames_} * frame_ms_;
  return ms > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                   : static_cast<uint32_t>(ms);
}

}  // namespace audio
