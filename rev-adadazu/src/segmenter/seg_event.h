// The segmenter's events: an utterance begins, a provisional decode is due, an utterance ends.
#ifndef REV_SEGMENTER_SEG_EVENT_H_
#define REV_SEGMENTER_SEG_EVENT_H_

#include <cstdint>
#include <string_view>
#include <variant>

namespace rev {

// Why an utterance ended.
enum class OffsetReason {
  kSilence,    // the hangover ran out
  kMaxLength,  // the utterance reached its maximum length while speech went on
  kStop,       // the session stopped (or the input ended) inside the utterance
};

// "Silence", "MaxLength" or "Stop", as shown in log lines.
std::string_view debug_form(OffsetReason reason);

// Positions are absolute sample positions of the timeline, `end` exclusive.

// An utterance begins.
struct SegOnset {
  uint32_t utterance = 0;
  uint64_t start = 0;
  bool operator==(const SegOnset&) const = default;
};

// A provisional decode of the utterance so far is due.
struct SegInterim {
  uint32_t utterance = 0;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t voiced_frames = 0;
  uint32_t total_frames = 0;
  bool operator==(const SegInterim&) const = default;
};

// An utterance ends.
struct SegOffset {
  uint32_t utterance = 0;
  OffsetReason reason = OffsetReason::kSilence;
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t voiced_frames = 0;
  uint32_t total_frames = 0;
  bool operator==(const SegOffset&) const = default;
};

using SegEvent = std::variant<SegOnset, SegInterim, SegOffset>;

}  // namespace rev

#endif  // REV_SEGMENTER_SEG_EVENT_H_
