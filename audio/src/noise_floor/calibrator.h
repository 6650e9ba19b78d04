// Calibration of the microphone's noise floor and the speech thresholds drawn from it.
#ifndef AUDIO_NOISE_FLOOR_CALIBRATOR_H_
#define AUDIO_NOISE_FLOOR_CALIBRATOR_H_

#include <cstdint>
#include <optional>
#include <vector>

namespace audio {

// A noise floor and the speech thresholds derived from it.
struct Calibration {
  float floor = 0.0f;          // linear full-scale RMS, at least 0.00001
  float gate = 0.0f;           // minimum frame RMS for speech
  float vad_threshold = 0.0f;  // minimum VAD speech probability for speech
};

// Thresholds for a noise floor f: floor = max(f, 0.00001) (NaN counts as
// 0), gate = twice the floor kept within [0.004, 0.05], VAD threshold from
// 0.5 at -55 dBFS or below to 0.8 at -30 dBFS or above, linear in dB.
Calibration calibration_for_floor(float f);

// Learns the room's noise floor from per-frame levels and decides per frame
// whether it is speech. Calibrating at first: ignores the first 200 ms,
// then publishes once 1.5 s of quiet frames (VAD below 0.15) have been seen,
// from their median, or at the 10.2 s time limit from the 5th percentile
// of all collected levels. Calibrated from then on: follows the floor with a
// slow moving average over quiet frames outside utterances and publishes
// again only when a threshold moves by more than 5 %.
class Calibrator {
 public:
  // Nothing learned yet; `frame_ms` is the length of one fed frame.
  explicit Calibrator(uint32_t frame_ms);

  // Feeds one frame, in time order: its RMS, the VAD speech probability
  // (absent counts as non-speech, NaN as speech) and whether an utterance
  // is in progress. Returns the calibration when one is published.
  std::optional<Calibration> feed(float rms, std::optional<float> vad, bool in_utterance);

  // The input level changed by `ratio` (new gain / old gain): scales what
  // was learned so far. A ratio that is not finite and positive is ignored.
  // Publishes nothing.
  void rescale(float ratio);

  // The frame is speech when its RMS reaches the gate and its probability
  // reaches the VAD threshold (0.004 and 0.5 until the first publication).
  // NaN in either gives false.
  bool is_speech(float rms, float vad) const;

  // Calibrated, and `rms` is below the gate: the frame is not speech
  // whatever its probability. False while calibrating and for NaN.
  bool below_gate(float rms) const { return calibration_ && rms < calibration_->gate; }

  // Length of the current run of frames whose RMS was exactly 0.0, in ms
  // (saturating).
  uint32_t silent_ms() const;

  // The current calibration (its floor keeps averaging between
  // publications); absent while calibrating.
  const std::optional<Calibration>& calibration() const { return calibration_; }

 private:
  std::optional<Calibration> feed_calibrating(float rms, bool quiet);
  std::optional<Calibration> feed_calibrated(float rms);

  std::vector<float> quiet_levels_;
  std::vector<float> levels_;
  std::optional<Calibration> calibration_;
  uint32_t frame_ms_;
  uint32_t frames_ = 0;
  uint32_t zero_frames_ = 0;
};

}  // namespace audio

#endif  // AUDIO_NOISE_FLOOR_CALIBRATOR_H_
