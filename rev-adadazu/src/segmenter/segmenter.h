// The segmenter: one speech decision per analysis frame turned into utterances.
#ifndef REV_SEGMENTER_SEGMENTER_H_
#define REV_SEGMENTER_SEGMENTER_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "segmenter/seg_event.h"

namespace rev {

// Durations in milliseconds of the 16 kHz timeline (1 ms = 16 samples).
// Onset and hangover are measured from the end of the first speech or
// silent frame.
struct SegmenterConfig {
  uint32_t onset_ms = 200;     // speech this long starts an utterance
  uint32_t hangover_ms = 600;  // silence this long ends it
  uint32_t preroll_ms = 300;   // the start is put this far before the end of the first speech frame
  uint32_t tail_ms = 200;      // the end is put this far after the end of the last speech frame
  uint32_t max_ms = 20000;     // an utterance this long is cut and a new one begins
  uint32_t interim_ms = 500;   // spacing of interim events
};

enum class SegPhase { kIdle, kPending, kSpeaking, kTrailing };

// The running state, readable for the owner's decisions and for tests.
struct SegmenterState {
  SegPhase phase = SegPhase::kIdle;
  uint32_t frames = 0;          // kPending: speech frames of the candidate
  uint64_t start = 0;           // kPending: end of the first speech frame; else utterance start
  uint64_t last_speech = 0;     // end of the utterance's last speech frame
  uint64_t next_interim = 0;    // position from which the next interim is due
  uint32_t voiced = 0;          // speech frames of the utterance so far
  uint32_t total = 0;           // all frames of the utterance so far
  uint32_t utterance = 0;       // id of the current utterance
  uint64_t silence_since = 0;   // kTrailing: end of the first silent frame
  uint64_t last_end = 0;        // end of the last utterance ended by silence or length
  uint32_t next_utterance = 1;  // ids run 1, 2, 3 ... for the segmenter's life
};

// Cuts the sample timeline into utterances from one speech decision per
// analysis frame. Knows nothing of audio or threads; constant work per call.
class Segmenter {
 public:
  explicit Segmenter(const SegmenterConfig& config = SegmenterConfig());

  // One analysis frame: `position` is the timeline head at the frame's end,
  // `speech` its decision. Returns the frame's events in order: none, one,
  // or an Offset (kMaxLength) followed by the next utterance's Onset.
  std::vector<SegEvent> tick(uint64_t position, bool speech);

  // Ends an utterance in progress at `position`: an Offset with reason
  // kStop whose end is at most tail_ms after the last speech frame. A
  // pending candidate is dropped without an event. The segmenter is idle
  // afterwards; ids and last_end carry on.
  std::optional<SegOffset> finish(uint64_t position);

  // Speaking or trailing: an utterance is in progress.
  bool in_utterance() const {
    return state_.phase == SegPhase::kSpeaking || state_.phase == SegPhase::kTrailing;
  }

  // While trailing, once `position` has passed the last speech frame by
  // tail_ms: the end every later offset of this utterance will have (for as
  // long as it trails). Nothing otherwise.
  std::optional<uint64_t> settled_end(uint64_t position) const;

  const SegmenterState& state() const { return state_; }

 private:
  void tick_pending(uint64_t p, bool speech, std::vector<SegEvent>& events);
  void tick_speaking(uint64_t p, bool speech, std::vector<SegEvent>& events);
  void tick_trailing(uint64_t p, bool speech, std::vector<SegEvent>& events);
  void interim_if_due(uint64_t p, std::vector<SegEvent>& events);
  uint32_t take_id();

  uint64_t onset_;
  uint64_t hangover_;
  uint64_t preroll_;
  uint64_t tail_;
  uint64_t max_;
  uint64_t interim_;
  SegmenterState state_;
};

}  // namespace rev

#endif  // REV_SEGMENTER_SEGMENTER_H_
