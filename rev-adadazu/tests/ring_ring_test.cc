/*
 * Checks a fixed-capacity sample buffer that is addressed by absolute timeline position. Each
 * sample's value equals its position, so a slice shows directly whether the right samples came
 * back. A table of push sizes and ranges drives the main test, with a fresh ring for each row; the
 * rest pin the error text and the abort on zero capacity.
 */
#include "ring/ring.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

namespace rev {
namespace {

// Pushes the next `n` samples of a timeline whose sample values are their positions.
void push_positions(Ring& ring, size_t n) {
  std::vector<float> block(n);
  // Numbering continues from written(), so this must run before the push moves the head; float
  // holds these small integers exactly.
  std::iota(block.begin(), block.end(), static_cast<float>(ring.written()));
  ring.push(block);
}

std::vector<float> positions(uint64_t from, uint64_t to) {
  std::vector<float> out;
  for (uint64_t p = from; p < to; ++p) out.push_back(static_cast<float>(p));
  return out;
}

TEST(Ring, SlicesByAbsolutePosition) {
  constexpr size_t kCapacity = 8;
  struct Case {
    const char* name;
    std::vector<size_t> pushes;
    uint64_t from, to;
    std::vector<float> samples;       // expected when evicted is empty
    std::optional<uint64_t> evicted;  // expected oldest of an Evicted error
  };
  // Ranges are cut at the head, but a start older than the oldest held sample is an error, even
  // for an empty range: after 9 samples, 0 to 0 reports oldest 1.
  const Case cases[] = {
      {"fresh ring", {}, 0, 1600, {}, {}},
      {"part held", {5}, 0, 5, positions(0, 5), {}},
      {"cut at the head", {5}, 2, 100, positions(2, 5), {}},
      {"from at the head", {5}, 5, 10, {}, {}},
      {"from past the head", {5}, 7, 10, {}, {}},
      {"from equals to", {5}, 3, 3, {}, {}},
      {"from after to", {5}, 4, 2, {}, {}},
      {"exactly full", {8}, 0, 8, positions(0, 8), {}},
      {"one past full", {8, 1}, 0, 9, {}, 1},
      {"one past full, from oldest", {8, 1}, 1, 9, positions(1, 9), {}},
      {"evicted even when empty", {9}, 0, 0, {}, 1},
      {"wraps around the end", {5, 6}, 3, 11, positions(3, 11), {}},
      {"many wraps", {7, 7, 7, 7, 7, 7, 7, 7, 7, 7}, 62, 70, positions(62, 70), {}},
      {"empty push changes nothing", {3, 0}, 0, 10, positions(0, 3), {}},
      {"oversized push keeps its tail", {20}, 12, 20, positions(12, 20), {}},
      {"oversized push evicts its head", {20}, 0, 20, {}, 12},
      {"oversized push, one before oldest", {20}, 11, 20, {}, 12},
      {"oversized push, past the head", {20}, 25, 30, {}, {}},
      {"oversized push after a partial one", {3, 19}, 14, 22, positions(14, 22), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring(kCapacity);
    uint64_t total = 0;
    for (size_t n : c.pushes) {
      push_positions(ring, n);
      total += n;
    }
    EXPECT_EQ(ring.written(), total);
    // The comparison guards the unsigned subtraction: 5 - 8 would wrap around instead of giving 0.
    EXPECT_EQ(ring.oldest(), total > kCapacity ? total - kCapacity : 0);
    auto slice = ring.slice(c.from, c.to);
    if (c.evicted) {
      ASSERT_FALSE(slice.has_value());
      EXPECT_EQ(slice.error().oldest, *c.evicted);
    } else {
      // The streamed text is evaluated only on failure, so error() is never called on a slice that
      // holds samples.
      ASSERT_TRUE(slice.has_value()) << debug_string(slice.error());
      EXPECT_EQ(*slice, c.samples);
    }
  }
}

TEST(Ring, DebugForm) {
  EXPECT_EQ(debug_string(RingError{12345}), "Evicted { oldest: 12345 }");
  EXPECT_EQ(debug_string(RingError{0}), "Evicted { oldest: 0 }");
}

TEST(RingDeathTest, ZeroCapacityAborts) {
  EXPECT_DEATH(Ring ring(0), "ring capacity must be greater than 0");
}

}  // namespace
}  // namespace rev
