// The analyser: the bus's newest frame measured, segmented and posted as decode jobs.
#ifndef REV_RUNTIME_ANALYZER_H_
#define REV_RUNTIME_ANALYZER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ring/audio_bus.h"
#include "engine/vad.h"
#include "engine/vad_model.h"
#include "mailbox/mailbox.h"
#include "noise_floor/calibrator.h"
#include "report/out.h"
#include "segmenter/seg_event.h"
#include "segmenter/segmenter.h"

namespace rev {

// The listening half of a session: ten times a second it measures the
// newest 100 ms frame of the bus, asks the VAD model about the newest
// 1.024 s unless the frame is below the calibrated gate (it cannot be
// speech then, and counts as quiet), lets the calibrator decide speech or
// not, feeds the segmenter and posts its interim and final decode jobs to
// the mailbox. Reports the input level, the listening state and digital
// silence to the host. Used by one thread only.
class Analyzer {
 public:
  // Audio frame and VAD window, in samples.
  static constexpr uint64_t kFrameSamples = 1600;
  static constexpr uint64_t kWindowSamples = 16384;
  static constexpr uint32_t kFrameMs = 100;

  // Fresh calibrator and segmenter; takes the VAD model. `device_name` goes
  // into the state events. With `early_finals`, an utterance whose trailing
  // silence has run past its tail gets an early final job (see tick).
  Analyzer(Out out, std::shared_ptr<AudioBus> bus, std::shared_ptr<Mailbox> mailbox,
           VadModel vad, std::optional<std::string> device_name, bool early_finals = false);

  Analyzer(const Analyzer&) = delete;
  Analyzer& operator=(const Analyzer&) = delete;
  Analyzer(Analyzer&&) noexcept = default;

  // Analyses the newest frame when the bus head has moved and holds at
  // least one frame: level event, the listening state on the first frame,
  // the digital-silence report after 3 s of exact zeros and, at the first
  // frame that is not all zeros after it, the listening state without a
  // code that clears it (the report can then come again), calibration
  // lines, and the segmenter's events dispatched. With early finals on,
  // once the segmenter trails with its tail complete, the span the offset
  // will have is posted as an early final job (once per span), and it is
  // withdrawn when speech resumes. Returns false when nothing new was there
  // (also when the bus is broken).
  bool tick();

  // Ends an utterance in progress at the bus head (reason Stop) and posts
  // its final job. The frame at the head is not analysed.
  void flush();

  // The input device changed: logs "input device changed: {}", sends the
  // listening state with the new name (the one announcement of the change)
  // and starts listening afresh (calibration and the silence report) at
  // the bus's current gain. The segmenter and the timeline position carry
  // on.
  void device_changed(std::string device_name);

  // The input device went away and cannot be opened again for now: sends
  // the listening state with code mic_unavailable and `message` (the
  // failure's text). The listening state of the next device_changed clears
  // it.
  void device_unavailable(std::string message);

  // Frames analysed since the analyser was made: those the VAD model ran
  // on, and those below the calibrated gate that it was spared.
  struct VadCounts {
    uint64_t runs = 0;
    uint64_t skipped = 0;
  };
  const VadCounts& vad_counts() const { return vad_counts_; }

  // One segmenter event as a log line and/or a decode job: an onset is
  // logged, an interim becomes an interim job, an offset is logged and
  // becomes a final job carrying its samples copied from `bus`. Each final
  // the mailbox drops to make room (or loses to a broken lock) is logged
  // and reported to `out` as an error event decode_failed naming its
  // utterance and why.
  static void dispatch(Mailbox& mailbox, AudioBus& bus, const Out& out, const SegEvent& event);

 private:
  // The VAD model's speech probability for the frame ending at `head`, from
  // a run over the window ending there; 0 when the run cannot be made.
  float speech_probability(uint64_t head);
  // Rescales the calibration when the gain control's gain has changed.
  void follow_gain();
  // The frame's VAD probability; nothing for a frame below the gate, which
  // spares the model (both counted).
  std::optional<float> frame_vad(uint64_t head, float rms);
  // The listening state on the first frame, and the digital-silence report
  // and its clearing.
  void report_listening();
  // Feeds the segmenter, withdraws an early final that speech has unsettled,
  // and posts the jobs.
  void segment(uint64_t head, bool speech);
  void post_early_final();

  Out out_;
  std::shared_ptr<AudioBus> bus_;
  std::shared_ptr<Mailbox> mailbox_;
  Vad vad_;
  std::optional<std::string> device_name_;
  audio::Calibrator calibrator_{kFrameMs};
  Segmenter segmenter_;
  uint64_t last_head_ = 0;
  float last_gain_ = 1.0f;
  bool listening_sent_ = false;
  bool silence_reported_ = false;
  bool early_finals_;
  // The early final job posted for the current trailing silence, if any.
  std::optional<DecodeJob> early_posted_;
  VadCounts vad_counts_;
};

}  // namespace rev

#endif  // REV_RUNTIME_ANALYZER_H_
