// One decode for the decode thread to run.
#ifndef REV_MAILBOX_DECODE_JOB_H_
#define REV_MAILBOX_DECODE_JOB_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "params/decode_plan.h"

namespace rev {

// One decode to run: a stretch of the sample timeline and what it is for.
// A final job carries its own copy of that stretch, taken when it was
// posted, so it can wait for the decoder longer than the bus keeps audio;
// interim and early jobs hold positions only and read the bus.
struct DecodeJob {
  uint64_t start = 0;      // absolute sample position where the utterance starts
  uint64_t end = 0;        // one past the last sample to decode
  uint32_t utterance = 0;  // utterance id
  uint32_t voiced_ms = 0;  // speech frames so far x 100
  uint32_t total_ms = 0;   // all frames so far x 100
  stt::DecodeKind kind = stt::DecodeKind::kInterim;
  // A Final job posted ahead of its offset, while the utterance's trailing
  // silence runs: its result is kept for the final job of the same span and
  // never sent by itself.
  bool early = false;
  // Final jobs: the samples from `start` to `end`, copied from the bus when
  // the job was posted. Empty when the copy could not be made (the decoder
  // then reads the bus) and for interim and early jobs.
  std::shared_ptr<const std::vector<float>> audio;
  // Samples of `audio`, 0 without it.
  uint64_t audio_samples() const { return audio ? audio->size() : 0; }
  bool operator==(const DecodeJob&) const = default;
};

}  // namespace rev

#endif  // REV_MAILBOX_DECODE_JOB_H_
