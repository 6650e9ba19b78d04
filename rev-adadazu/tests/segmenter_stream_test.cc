/*
 * Drives a Segmenter with seeded random speech and silence and checks each event against a small
 * model of the open utterance. Every frame goes through Segmenter::tick, and the events it returns
 * go to StreamChecker::tick with the same head position, which updates the model in the order they
 * arrive. The test also compares settled_end from one frame with the silence offset of the next,
 * so it must be read after every tick. A closing finish ends whatever is still open.
 */
#include <cstdint>
#include <optional>
#include <random>
#include <variant>

#include <gtest/gtest.h>

#include "segmenter/segmenter.h"

namespace rev {
namespace {

// Checks the event stream of a segmenter as its consumer relies on it.
class StreamChecker {
 public:
  void onset(const SegOnset& e) {
    ASSERT_FALSE(open_) << "onset " << e.utterance << " while " << open_->utterance << " is open";
    EXPECT_EQ(e.utterance, last_id_ + 1) << "ids run 1, 2, 3 ...";
    EXPECT_GE(e.start, last_end_) << "starts before the previous end";
    last_id_ = e.utterance;
    open_ = e;
    // The spacing rule holds within one utterance, so its first interim may come at any distance
    // from the last one before it.
    last_interim_end_.reset();
    ++onsets;
  }

  void interim(const SegInterim& e, uint64_t p) {
    ASSERT_TRUE(open_) << "interim outside an utterance";
    EXPECT_EQ(e.utterance, open_->utterance);
    EXPECT_EQ(e.start, open_->start);
    EXPECT_EQ(e.end, p);
    EXPECT_LE(e.start, e.end);
    EXPECT_LE(e.voiced_frames, e.total_frames);
    if (last_interim_end_) {
      // Positions count 1600 per 100 ms, so 8000 is half a second: after an interim at 16000 the
      // next may end at 24000 or later.
      EXPECT_GE(e.end, *last_interim_end_ + 8000) << "interims too close";
    }
    last_interim_end_ = e.end;
  }

  void offset(const SegOffset& e, uint64_t p) {
    ASSERT_TRUE(open_) << "offset without onset";
    EXPECT_EQ(e.utterance, open_->utterance);
    EXPECT_EQ(e.start, open_->start);
    EXPECT_LE(e.start, e.end);
    EXPECT_LE(e.end, p);
    EXPECT_LE(e.voiced_frames, e.total_frames);
    if (e.reason == OffsetReason::kMaxLength) {
      EXPECT_GE(e.end - e.start, 320000u);
      ++cuts;
    }
    if (e.reason != OffsetReason::kStop) last_end_ = e.end;
    open_.reset();
    ++offsets;
  }

  // Order matters in a pair: the offset must clear open_ before the onset asserts that nothing is
  // open.
  void tick(const std::vector<SegEvent>& events, uint64_t p) {
    ASSERT_LE(events.size(), 2u);
    if (events.size() == 2) {
      // Only a cut yields two events: its offset, then the next onset there.
      ASSERT_TRUE(std::holds_alternative<SegOffset>(events[0]));
      ASSERT_TRUE(std::holds_alternative<SegOnset>(events[1]));
      EXPECT_EQ(std::get<SegOffset>(events[0]).reason, OffsetReason::kMaxLength);
      EXPECT_EQ(std::get<SegOnset>(events[1]).start, p);
    }
    for (const SegEvent& e : events) {
      if (const auto* on = std::get_if<SegOnset>(&e)) onset(*on);
      if (const auto* in = std::get_if<SegInterim>(&e)) interim(*in, p);
      if (const auto* off = std::get_if<SegOffset>(&e)) offset(*off, p);
    }
  }

  bool open() const { return open_.has_value(); }

  int onsets = 0;
  int offsets = 0;
  int cuts = 0;

 private:
  std::optional<SegOnset> open_;
  std::optional<uint64_t> last_interim_end_;
  uint32_t last_id_ = 0;
  uint64_t last_end_ = 0;
};

TEST(SegmenterStream, InvariantsHoldOverLongRandomStreams) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    // Speech and silence in runs of random length, now and then a run long
    // enough to be cut; frames mostly 100 ms apart, sometimes late, early
    // or repeated at the same head position.
    std::geometric_distribution<int> short_run(0.15);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<uint64_t> jitter(0, 3200);

    Segmenter seg;
    StreamChecker check;
    uint64_t p = 0;
    bool speech = false;
    int left = 0;
    // The end settled_end promised after the previous frame, and how many
    // offsets kept such a promise.
    std::optional<uint64_t> promised;
    int kept = 0;
    for (int frame = 0; frame < 60000; ++frame) {
      if (left == 0) {
        speech = !speech;
        // About 3% of speech runs last at least 251 frames, some 25 s, which exceeds the 320000
        // samples (20 s) a cut needs.
        left = 1 + (speech && percent(rng) < 3 ? 250 + short_run(rng) : short_run(rng));
      }
      --left;
      const int kind = percent(rng);
      p += kind < 2 ? 0 : kind < 10 ? jitter(rng) : 1600;
      const std::vector<SegEvent> events = seg.tick(p, speech && percent(rng) < 95);
      // Compares with the promise of the previous frame, so this loop has to run before promised
      // is overwritten below.
      for (const SegEvent& e : events) {
        const auto* off = std::get_if<SegOffset>(&e);
        if (off && promised && off->reason == OffsetReason::kSilence) {
          EXPECT_EQ(off->end, *promised) << "frame " << frame;
          ++kept;
        }
      }
      check.tick(events, p);
      // A failed ASSERT in the checker returns only from its own method, so the stream is stopped
      // here.
      if (testing::Test::HasFatalFailure()) return;
      EXPECT_EQ(seg.in_utterance(), check.open());
      promised = seg.settled_end(p);
      if (promised) {
        EXPECT_LE(*promised, p);
      }
    }
    // The head moves on one frame without a tick, yet a promised end must not move with it.
    p += 1600;
    const auto last = seg.finish(p);
    EXPECT_EQ(last.has_value(), check.open());
    if (last) check.offset(*last, p);
    if (last && promised) {
      EXPECT_EQ(last->end, *promised);
    }
    EXPECT_GT(kept, 100) << "the stream never tried the promise";
    EXPECT_EQ(check.onsets, check.offsets);
    EXPECT_GT(check.onsets, 100);
    EXPECT_GT(check.cuts, 0);
  }
}

}  // namespace
}  // namespace rev
