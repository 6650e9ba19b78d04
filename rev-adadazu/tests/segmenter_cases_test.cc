#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "segmenter/segmenter.h"

namespace rev {

void PrintTo(const SegOnset& e, std::ostream* os) {
  *os << "Onset{" << e.utterance << ", " << e.start << "}";
}
void PrintTo(const SegInterim& e, std::ostream* os) {
  *os << "Interim{" << e.utterance << ", " << e.start << ", " << e.end << ", " << e.voiced_frames
      << ", " << e.total_frames << "}";
}
void PrintTo(const SegOffset& e, std::ostream* os) {
  *os << "Offset{" << e.utterance << ", " << debug_form(e.reason) << ", " << e.start << ", "
      << e.end << ", " << e.voiced_frames << ", " << e.total_frames << "}";
}

namespace {

constexpr uint64_t kFrame = 1600;  // 100 ms

using Events = std::vector<SegEvent>;

// Feeds frames ending at first, first + 1600, ... with the given decisions
// and returns every event, in order.
Events run(Segmenter& seg, uint64_t first, const std::vector<bool>& speech) {
  Events all;
  uint64_t p = first;
  for (bool s : speech) {
    for (SegEvent& e : seg.tick(p, s)) all.push_back(e);
    p += kFrame;
  }
  return all;
}

std::vector<bool> frames(size_t n, bool speech) { return std::vector<bool>(n, speech); }

// A segmenter that has just started utterance 1 at 11200 with frames
// ending at 16000, 17600 and 19200.
Segmenter onset_at_11200() {
  Segmenter seg;
  EXPECT_TRUE(seg.tick(16000, true).empty());
  EXPECT_TRUE(seg.tick(17600, true).empty());
  EXPECT_EQ(seg.tick(19200, true), Events({SegOnset{1, 11200}}));
  return seg;
}

TEST(Segmenter, OnsetAfterThreeSpeechFramesWithPreroll) {
  const Segmenter seg = onset_at_11200();
  const SegmenterState& s = seg.state();
  EXPECT_EQ(s.phase, SegPhase::kSpeaking);
  EXPECT_EQ(s.start, 11200u);
  EXPECT_EQ(s.voiced, 3u);
  EXPECT_EQ(s.total, 3u);
  EXPECT_EQ(s.last_speech, 19200u);
  EXPECT_EQ(s.next_interim, 27200u);
}

TEST(Segmenter, OnsetTable) {
  struct Case {
    const char* name;
    uint64_t first;
    std::vector<bool> speech;
    Events want;
  };
  const Case cases[] = {
      {"a silent frame drops the candidate", 16000,
       {true, false, true, true, true},
       {SegOnset{1, 14400}}},  // counted again from the frame ending at 19200
      {"two speech frames are not enough", 16000, {true, true, false, true, true}, {}},
      {"pre-roll stops at position 0", 1600, {true, true, true}, {SegOnset{1, 0}}},
      {"silence alone never starts anything", 1600, frames(50, false), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Segmenter seg;
    EXPECT_EQ(run(seg, c.first, c.speech), c.want);
  }
}

TEST(Segmenter, PrerollNeverReachesBackIntoPreviousUtterance) {
  // A long pre-roll makes the previous end the bound.
  SegmenterConfig config;
  config.preroll_ms = 1000;
  Segmenter seg(config);
  std::vector<bool> speech = frames(5, true);  // 1600 .. 8000
  speech.resize(speech.size() + 7, false);     // 9600 .. 19200: ends at 8000 + 3200
  EXPECT_EQ(run(seg, 1600, speech),
            Events({SegOnset{1, 0}, SegInterim{1, 0, 12800, 5, 8},
                    SegOffset{1, OffsetReason::kSilence, 0, 11200, 5, 12}}));
  EXPECT_EQ(seg.state().last_end, 11200u);
  // Next candidate's first speech frame ends at 20800: 20800 - 16000 < 11200.
  EXPECT_EQ(run(seg, 20800, frames(3, true)), Events({SegOnset{2, 11200}}));
}

TEST(Segmenter, HangoverTailAndInterimsDuringTrailingSilence) {
  Segmenter seg = onset_at_11200();
  // Silence from the frame ending at 20800 on.
  EXPECT_TRUE(seg.tick(20800, false).empty());
  EXPECT_EQ(seg.state().phase, SegPhase::kTrailing);
  EXPECT_EQ(seg.state().silence_since, 20800u);
  Events trailing;
  for (uint64_t p = 22400; p <= 28800; p += kFrame) {
    for (SegEvent& e : seg.tick(p, false)) trailing.push_back(e);
    EXPECT_EQ(seg.state().phase, SegPhase::kTrailing) << p;
  }
  EXPECT_EQ(trailing, Events({SegInterim{1, 11200, 27200, 3, 8}}));
  EXPECT_EQ(seg.tick(30400, false),
            Events({SegOffset{1, OffsetReason::kSilence, 11200, 22400, 3, 10}}));
  EXPECT_EQ(seg.state().phase, SegPhase::kIdle);
  EXPECT_EQ(seg.state().last_end, 22400u);
}

TEST(Segmenter, ShortPauseReturnsToSpeakingAndIntervalsKeepRunning) {
  Segmenter seg = onset_at_11200();
  // Frames ending 20800 (silent), 22400 .. 27200 (speech), 28800 (silent).
  std::vector<bool> speech = {false, true, true, true, true};
  EXPECT_EQ(run(seg, 20800, speech), Events({SegInterim{1, 11200, 27200, 7, 8}}));
  EXPECT_EQ(seg.state().phase, SegPhase::kSpeaking);
  EXPECT_EQ(seg.state().last_speech, 27200u);
  // An interim due on the frame that leaves trailing silence is sent there.
  EXPECT_TRUE(run(seg, 28800, frames(4, false)).empty());  // 28800 .. 33600
  EXPECT_EQ(seg.tick(35200, true), Events({SegInterim{1, 11200, 35200, 8, 13}}));
  EXPECT_EQ(seg.state().phase, SegPhase::kSpeaking);
}

TEST(Segmenter, SamePositionTwiceGivesOneInterim) {
  Segmenter seg = onset_at_11200();
  EXPECT_EQ(seg.tick(27200, true), Events({SegInterim{1, 11200, 27200, 4, 4}}));
  EXPECT_TRUE(seg.tick(27200, true).empty());
  EXPECT_EQ(seg.state().next_interim, 35200u);
}

TEST(Segmenter, MaxLengthCutStartsTheNextUtteranceAtOnce) {
  Segmenter seg = onset_at_11200();
  // Speech frames from 20800 up to 331200 = 11200 + 320000, the first
  // position at least max_ms after the start.
  Events events;
  uint64_t p = 20800;
  for (; p < 331200; p += kFrame) {
    for (SegEvent& e : seg.tick(p, true)) events.push_back(e);
  }
  // Interims every 8000 samples from 27200; none is due on the cut frame.
  ASSERT_EQ(events.size(), 38u);
  for (size_t i = 0; i < events.size(); ++i) {
    const uint64_t end = 27200 + 8000 * i;
    const auto frames_so_far = static_cast<uint32_t>(3 + (end - 19200) / kFrame);
    EXPECT_EQ(events[i], SegEvent(SegInterim{1, 11200, end, frames_so_far, frames_so_far}));
  }
  EXPECT_EQ(seg.tick(331200, true),
            Events({SegOffset{1, OffsetReason::kMaxLength, 11200, 331200, 198, 198},
                    SegOnset{2, 331200}}));
  EXPECT_EQ(seg.state().last_end, 331200u);
  // Counts of utterance 2 start at 0; its first interim is 500 ms later.
  EXPECT_EQ(run(seg, 332800, frames(5, true)), Events({SegInterim{2, 331200, 339200, 5, 5}}));
}

TEST(Segmenter, CutHappensEvenOnASilentFrameButNotWhileLeavingTrailing) {
  struct Case {
    const char* name;
    std::vector<bool> last_two;  // frames ending at 329600 and 331200
    Events at_331200;
  };
  const Case cases[] = {
      // Speaking at 329600, silent at 331200: cut at 331200 regardless.
      {"silent cut frame", {true, false},
       {SegOffset{1, OffsetReason::kMaxLength, 11200, 331200, 197, 198}, SegOnset{2, 331200}}},
      // Trailing at 329600, speech at 331200: back to speaking with the
      // interim due there, but no length check.
      {"frame leaving trailing", {false, true}, {SegInterim{1, 11200, 331200, 197, 198}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Segmenter seg = onset_at_11200();
    run(seg, 20800, frames(193, true));  // 20800 .. 328000
    EXPECT_TRUE(seg.tick(329600, c.last_two[0]).empty());
    EXPECT_EQ(seg.tick(331200, c.last_two[1]), c.at_331200);
  }
  // Leaving trailing skipped the check; the next speaking frame cuts.
  Segmenter seg = onset_at_11200();
  run(seg, 20800, frames(193, true));
  seg.tick(329600, false);
  seg.tick(331200, true);
  EXPECT_EQ(seg.tick(332800, true),
            Events({SegOffset{1, OffsetReason::kMaxLength, 11200, 332800, 198, 199},
                    SegOnset{2, 332800}}));
}

TEST(Segmenter, FinishTable) {
  struct Case {
    const char* name;
    std::vector<bool> after_onset;  // frames from 20800 on
    uint64_t at;
    std::optional<SegOffset> want;
  };
  const Case cases[] = {
      {"speaking, head at the last speech frame", {true}, 20800,
       SegOffset{1, OffsetReason::kStop, 11200, 20800, 4, 4}},
      {"speaking, head past the tail", {true}, 40000,
       SegOffset{1, OffsetReason::kStop, 11200, 24000, 4, 4}},
      {"trailing: end at most 200 ms after the last speech", {true, false, false}, 24000,
       SegOffset{1, OffsetReason::kStop, 11200, 24000, 4, 6}},
      {"trailing, head far ahead", {true, false, false}, 99999,
       SegOffset{1, OffsetReason::kStop, 11200, 24000, 4, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Segmenter seg = onset_at_11200();
    run(seg, 20800, c.after_onset);
    EXPECT_EQ(seg.finish(c.at), c.want);
    EXPECT_EQ(seg.state().phase, SegPhase::kIdle);
    EXPECT_EQ(seg.state().last_end, 0u);  // a stop does not bound the next pre-roll
    EXPECT_FALSE(seg.finish(c.at));
  }

  Segmenter pending;
  pending.tick(16000, true);
  EXPECT_EQ(pending.state().phase, SegPhase::kPending);
  EXPECT_FALSE(pending.finish(17600));
  EXPECT_EQ(pending.state().phase, SegPhase::kIdle);
  // Ids carry on after a stop.
  EXPECT_EQ(run(pending, 20000, frames(3, true)), Events({SegOnset{1, 15200}}));
  pending.finish(30000);
  EXPECT_EQ(run(pending, 40000, frames(3, true)), Events({SegOnset{2, 35200}}));
}

// The settled end is there from the very position the tail completes, not
// a sample (or a frame) later, and only while trailing.
TEST(Segmenter, SettledEndFromTheEndOfTheTailOn) {
  Segmenter seg = onset_at_11200();  // last speech 19200, tail to 22400
  EXPECT_EQ(seg.settled_end(22400), std::nullopt);  // speaking
  EXPECT_TRUE(seg.tick(20800, false).empty());       // trailing from here
  EXPECT_EQ(seg.settled_end(22399), std::nullopt);
  EXPECT_EQ(seg.settled_end(22400), 22400u);
  EXPECT_EQ(seg.settled_end(30000), 22400u);
  EXPECT_TRUE(seg.tick(22400, true).empty());  // speech again
  EXPECT_EQ(seg.settled_end(30000), std::nullopt);
}

TEST(OffsetReason, DebugForms) {
  EXPECT_EQ(debug_form(OffsetReason::kSilence), "Silence");
  EXPECT_EQ(debug_form(OffsetReason::kMaxLength), "MaxLength");
  EXPECT_EQ(debug_form(OffsetReason::kStop), "Stop");
}

}  // namespace
}  // namespace rev
