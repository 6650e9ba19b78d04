/*
 * Turns one speech decision per frame into utterance events with a four-phase state machine. A
 * speech frame in idle opens a candidate, pending confirms or drops it, speaking cuts at the
 * maximum length or moves to trailing, and trailing either resumes or ends the utterance after the
 * hangover. The phases share state_, where last_end carries the end of one utterance forward as
 * the earliest start of the next.
 */
#include "segmenter/segmenter.h"

#include <algorithm>

namespace rev {

namespace {

// Being 64-bit, it widens the 32-bit millisecond settings before they are multiplied, so long
// durations do not wrap.
constexpr uint64_t kSamplesPerMs = 16;

// Samples from x up to p, 0 when p is not past x.
uint64_t since(uint64_t p, uint64_t x) { return p > x ? p - x : 0; }

}  // namespace

Segmenter::Segmenter(const SegmenterConfig& config)
    : onset_(config.onset_ms * kSamplesPerMs),
      hangover_(config.hangover_ms * kSamplesPerMs),
      preroll_(config.preroll_ms * kSamplesPerMs),
      tail_(config.tail_ms * kSamplesPerMs),
      max_(config.max_ms * kSamplesPerMs),
      interim_(config.interim_ms * kSamplesPerMs) {}

std::vector<SegEvent> Segmenter::tick(uint64_t position, bool speech) {
  std::vector<SegEvent> events;
  switch (state_.phase) {
    case SegPhase::kIdle:
      if (speech) {
        state_.phase = SegPhase::kPending;
        state_.frames = 1;
        state_.start = position;
      }
      break;
    case SegPhase::kPending: tick_pending(position, speech, events); break;
    case SegPhase::kSpeaking: tick_speaking(position, speech, events); break;
    case SegPhase::kTrailing: tick_trailing(position, speech, events); break;
  }
  return events;
}

std::optional<uint64_t> Segmenter::settled_end(uint64_t position) const {
  if (state_.phase != SegPhase::kTrailing) return std::nullopt;
  // From this position on, the min() in tick_trailing and finish picks this same value. With the
  // default tail, last speech at 16000 settles the end at 19200.
  const uint64_t end = state_.last_speech + tail_;
  if (position < end) return std::nullopt;
  return end;
}

uint32_t Segmenter::take_id() { return state_.next_utterance++; }

void Segmenter::interim_if_due(uint64_t p, std::vector<SegEvent>& events) {
  if (p < state_.next_interim) return;
  events.push_back(SegInterim{state_.utterance, state_.start, p, state_.voiced, state_.total});
  // Counted from p, not from the old due position, so a late tick yields one interim and no burst
  // of overdue ones.
  state_.next_interim = p + interim_;
}

void Segmenter::tick_pending(uint64_t p, bool speech, std::vector<SegEvent>& events) {
  if (!speech) {
    state_.phase = SegPhase::kIdle;  // the candidate is dropped
    return;
  }
  if (since(p, state_.start) < onset_) {
    ++state_.frames;
    return;
  }
  // The pre-roll never reaches back into the previous utterance.
  const uint32_t id = take_id();
  const uint64_t preroll_start = state_.start > preroll_ ? state_.start - preroll_ : 0;
  const uint64_t start = std::max(preroll_start, state_.last_end);
  events.push_back(SegOnset{id, start});
  state_.phase = SegPhase::kSpeaking;
  state_.start = start;
  state_.last_speech = p;
  state_.next_interim = p + interim_;
  // The confirming frame is not yet in frames, hence the + 1. Pre-roll audio is not counted.
  state_.voiced = state_.total = state_.frames + 1;
  state_.utterance = id;
}

void Segmenter::tick_speaking(uint64_t p, bool speech, std::vector<SegEvent>& events) {
  ++state_.total;
  if (speech) {
    ++state_.voiced;
    state_.last_speech = p;
  }
  if (since(p, state_.start) >= max_) {
    // Cut here; the next utterance begins at once, with fresh counts.
    events.push_back(SegOffset{state_.utterance, OffsetReason::kMaxLength, state_.start, p,
                               state_.voiced, state_.total});
    state_.last_end = p;
    const uint32_t id = take_id();
    events.push_back(SegOnset{id, p});
    state_.start = p;
    state_.last_speech = p;
    state_.next_interim = p + interim_;
    // The frame at p was already counted in the utterance just closed.
    state_.voiced = state_.total = 0;
    state_.utterance = id;
    return;
  }
  interim_if_due(p, events);
  if (!speech) {
    state_.phase = SegPhase::kTrailing;
    state_.silence_since = p;
  }
}

void Segmenter::tick_trailing(uint64_t p, bool speech, std::vector<SegEvent>& events) {
  ++state_.total;
  if (speech) {
    ++state_.voiced;
    interim_if_due(p, events);
    state_.phase = SegPhase::kSpeaking;
    state_.last_speech = p;
    return;
  }
  if (since(p, state_.silence_since) >= hangover_) {
    // With default settings, last speech at 16000 and silence_since at 16160, the hangover runs
    // out at 25760 and the end is 19200. p is the smaller value only when the tail outlasts the
    // silence.
    const uint64_t end = std::min(p, state_.last_speech + tail_);
    events.push_back(SegOffset{state_.utterance, OffsetReason::kSilence, state_.start, end,
                               state_.voiced, state_.total});
    state_.last_end = end;
    state_.phase = SegPhase::kIdle;
    return;
  }
  interim_if_due(p, events);
}

std::optional<SegOffset> Segmenter::finish(uint64_t position) {
  // Read before the phase is reset, because in_utterance() depends on it.
  const bool active = in_utterance();
  state_.phase = SegPhase::kIdle;
  if (!active) return std::nullopt;
  return SegOffset{state_.utterance, OffsetReason::kStop, state_.start,
                   std::min(position, state_.last_speech + tail_), state_.voiced, state_.total};
}

}  // namespace rev
