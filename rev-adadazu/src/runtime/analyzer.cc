#include "runtime/analyzer.h"

#include <cmath>
#include <expected>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "report/log.h"
#include "ring/bus_stretch.h"
#include "runtime/frame_measures.h"

namespace rev {

namespace {

// Three seconds of exact zeros make a digital-silence report.
constexpr uint32_t kSilentReportMs = 2999;

stt::Event listening_state(const std::optional<std::string>& device,
                           std::optional<std::string> message = {},
                           std::optional<stt::ErrorCode> code = {}) {
  return stt::Event{
      stt::StateEvent{stt::SidecarState::kListening, device, std::move(message), code}};
}

DecodeJob job_for(uint32_t utterance, uint64_t start, uint64_t end, uint32_t voiced_frames,
                  uint32_t total_frames, stt::DecodeKind kind) {
  DecodeJob job;
  job.start = start;
  job.end = end;
  job.utterance = utterance;
  job.voiced_ms = voiced_frames * Analyzer::kFrameMs;
  job.total_ms = total_frames * Analyzer::kFrameMs;
  job.kind = kind;
  return job;
}

// The final job's own copy of its stretch; empty when the bus no longer
// holds it (the decoder reports that) or is broken.
std::shared_ptr<const std::vector<float>> copy_final_audio(AudioBus& bus, const DecodeJob& job) {
  std::expected<std::vector<float>, StretchLost> copied = copy_stretch(bus, job.start, job.end);
  if (!copied) return nullptr;
  return std::make_shared<const std::vector<float>>(std::move(*copied));
}

// A final that will never be decoded: its message names the utterance.
void report_dropped(const Out& out, std::string message) {
  log_line(message);
  out.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kDecodeFailed, std::move(message)}});
}

void post_final(Mailbox& mailbox, AudioBus& bus, const Out& out, DecodeJob job) {
  job.audio = copy_final_audio(bus, job);
  const Posted posted = mailbox.submit(job);
  const uint64_t bound_s = mailbox.config().max_waiting_samples / AudioBus::kSampleRate;
  for (const DecodeJob& dropped : posted.dropped) {
    const uint64_t behind_s =
        (job.end > dropped.end ? job.end - dropped.end : 0) / AudioBus::kSampleRate;
    report_dropped(out, fmt::format("utterance {} dropped: decoding is {} s behind, and waiting "
                                    "finals hold at most {} s of audio",
                                    dropped.utterance, behind_s, bound_s));
  }
  if (posted.lost) {
    report_dropped(out,
                   fmt::format("utterance {} dropped: the decode queue has failed", job.utterance));
  }
}

}  // namespace

Analyzer::Analyzer(Out out, std::shared_ptr<AudioBus> bus, std::shared_ptr<Mailbox> mailbox,
                   VadModel vad, std::optional<std::string> device_name, bool early_finals)
    : out_(std::move(out)),
      bus_(std::move(bus)),
      mailbox_(std::move(mailbox)),
      vad_(std::move(vad)),
      device_name_(std::move(device_name)),
      early_finals_(early_finals) {}

bool Analyzer::tick() {
  std::optional<HeadStretch> newest = copy_newest(*bus_, kFrameSamples, last_head_);
  if (!newest) return false;
  const uint64_t head = newest->head;
  last_head_ = head;

  const float rms = frame_rms(newest->samples);
  follow_gain();
  const std::optional<float> vad = frame_vad(head, rms);
  if (auto published = calibrator_.feed(rms, vad, segmenter_.in_utterance())) {
    logf("noise floor {:.4f} \u2192 gate {:.4f}, vad {:.2f}", published->floor, published->gate,
         published->vad_threshold);
  }
  report_listening();
  segment(head, vad && calibrator_.is_speech(rms, *vad));

  // fmin: a NaN level goes out as full scale rather than as a NaN.
  out_.send(stt::Event{stt::LevelEvent{std::fmin(rms, 1.0f)}});
  return true;
}

void Analyzer::follow_gain() {
  const float gain = bus_->gain();
  if ((gain != last_gain_ || std::isnan(gain) || std::isnan(last_gain_)) && last_gain_ > 0.0f) {
    calibrator_.rescale(gain / last_gain_);
    last_gain_ = gain;
  }
}

std::optional<float> Analyzer::frame_vad(uint64_t head, float rms) {
  // A frame below the calibrated gate is not speech whatever the VAD says,
  // so the model is not run and the frame counts as quiet. Each run starts
  // afresh on the whole window, so the first frame at the gate gets the
  // probability it would have had with every run made.
  if (calibrator_.below_gate(rms)) {
    ++vad_counts_.skipped;
    return std::nullopt;
  }
  ++vad_counts_.runs;
  return speech_probability(head);
}

void Analyzer::report_listening() {
  if (!listening_sent_) {
    listening_sent_ = true;
    out_.send(listening_state(device_name_));
  }
  if (!silence_reported_ && calibrator_.silent_ms() > kSilentReportMs) {
    silence_reported_ = true;
    out_.send(listening_state(device_name_, "microphone delivers digital silence",
                              stt::ErrorCode::kMicSilent));
  } else if (silence_reported_ && calibrator_.silent_ms() == 0) {
    // Sound again: the warning no longer stands.
    silence_reported_ = false;
    out_.send(listening_state(device_name_));
  }
}

void Analyzer::segment(uint64_t head, bool speech) {
  const std::vector<SegEvent> events = segmenter_.tick(head, speech);
  if (early_posted_ && segmenter_.state().phase != SegPhase::kTrailing) {
    // Speech resumed (or the utterance ended): the posted span is settled
    // no longer. Withdrawn before this frame's interim goes in.
    if (segmenter_.state().phase == SegPhase::kSpeaking &&
        segmenter_.state().utterance == early_posted_->utterance) {
      mailbox_->withdraw_early(early_posted_->utterance);
    }
    early_posted_.reset();
  }
  for (const SegEvent& event : events) dispatch(*mailbox_, *bus_, out_, event);
  if (early_finals_) post_early_final();
}

float Analyzer::speech_probability(uint64_t head) {
  // Audio before `head` does not change once pushed, so this is the window
  // the frame copied earlier ends.
  const std::vector<float> window = copy_ending_at(*bus_, head, kWindowSamples);
  return newest_speech_probability(vad_.speech_probabilities(window));
}

void Analyzer::post_early_final() {
  const SegmenterState& s = segmenter_.state();
  const std::optional<uint64_t> end = segmenter_.settled_end(last_head_);
  if (!end || s.utterance == 0 || (early_posted_ && early_posted_->end == *end)) return;
  DecodeJob job = job_for(s.utterance, s.start, *end, s.voiced, s.total, stt::DecodeKind::kFinal);
  job.early = true;
  mailbox_->submit(job);
  early_posted_ = job;
}

void Analyzer::flush() {
  if (auto offset = segmenter_.finish(bus_->head())) dispatch(*mailbox_, *bus_, out_, *offset);
}

void Analyzer::device_changed(std::string device_name) {
  logf("input device changed: {}", device_name);
  out_.send(listening_state(device_name));
  calibrator_ = audio::Calibrator(kFrameMs);
  listening_sent_ = true;
  silence_reported_ = false;
  last_gain_ = bus_->gain();
  device_name_ = std::move(device_name);
}

void Analyzer::device_unavailable(std::string message) {
  out_.send(listening_state(device_name_, std::move(message), stt::ErrorCode::kMicUnavailable));
}

void Analyzer::dispatch(Mailbox& mailbox, AudioBus& bus, const Out& out, const SegEvent& event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, SegOnset>) {
          logf("utterance {} onset at {}ms", e.utterance, position_ms(e.start));
        } else if constexpr (std::is_same_v<T, SegInterim>) {
          mailbox.submit(job_for(e.utterance, e.start, e.end, e.voiced_frames, e.total_frames,
                                 stt::DecodeKind::kInterim));
        } else {
          logf("utterance {} offset ({}) {}ms\u2013{}ms", e.utterance, debug_form(e.reason),
               position_ms(e.start), position_ms(e.end));
          post_final(mailbox, bus, out,
                     job_for(e.utterance, e.start, e.end, e.voiced_frames, e.total_frames,
                             stt::DecodeKind::kFinal));
        }
      },
      event);
}

}  // namespace rev
