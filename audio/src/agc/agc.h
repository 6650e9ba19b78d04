// The automatic gain control that levels the microphone's signal before analysis.
#ifndef AUDIO_AGC_AGC_H_
#define AUDIO_AGC_AGC_H_

#include <cstdint>
#include <optional>
#include <span>

namespace audio {

// Gain-control settings; the defaults are the values both users run with.
struct AgcConfig {
  float target_rms = 0.1f;         // wanted RMS of speech (-20 dBFS)
  float min_gain = 0.25f;          // lowest gain; must not exceed max_gain
  float max_gain = 32.0f;          // highest gain
  float attack_s = 0.05f;          // time constant while the gain falls
  float release_s = 1.0f;          // time constant while the gain rises
  float voice_smoothing_s = 1.0f;  // time constant of the voice-level average
  float speech_over_noise = 2.5f;  // speech when block RMS > this x noise
};

// Block-wise automatic gain control of a mono float signal. Tracks a noise
// and a voice-level estimate, steers the gain toward target_rms for the
// voice (fast down, slow up), never lets the gain push a block's peak past
// 0.98 of full scale, and ramps the gain linearly across each block.
class Agc {
 public:
  // Estimates absent, gain 1.0. A sample rate of 0 is taken as 1.
  Agc(uint32_t sample_rate, const AgcConfig& config);

  // Levels the block in place; any length, 0 included (then nothing
  // changes). Never fails and never allocates. Output samples are clamped
  // to [-1, 1]; NaN samples stay NaN and do not count toward the peak.
  void process(std::span<float> samples);

  // Gain reached at the end of the last block (1.0 before any).
  float gain() const { return gain_; }

  // Voice-level estimate; absent until the first speech block.
  std::optional<float> voice() const { return voice_; }

  // Noise estimate; absent until the first block.
  std::optional<float> noise() const { return noise_; }

 private:
  AgcConfig config_;
  uint32_t sample_rate_;
  float gain_ = 1.0f;
  std::optional<float> noise_;
  std::optional<float> voice_;
};

}  // namespace audio

#endif  // AUDIO_AGC_AGC_H_
