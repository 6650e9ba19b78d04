/*
 * Pins how machine and mode settings become decoder settings: a thread count, an audio context
 * size and an ordered list of decode steps. Each function is checked alone with plain values.
 */
#include "params/decode_plan.h"

#include <gtest/gtest.h>

namespace stt {
namespace {

// A count of 0 still yields one thread, and 3 yields 2, not 1 as halving downwards would. With the
// second argument true the result is 2 for both 0 and 64.
TEST(ThreadsFor, Table) {
  EXPECT_EQ(threads_for(0, false), 1u);
  EXPECT_EQ(threads_for(1, false), 1u);
  EXPECT_EQ(threads_for(2, false), 1u);
  EXPECT_EQ(threads_for(3, false), 2u);
  EXPECT_EQ(threads_for(8, false), 4u);
  EXPECT_EQ(threads_for(64, true), 2u);
  EXPECT_EQ(threads_for(0, true), 2u);
}

// The unclamped rows fit samples / 320 + 64, so 160000 gives 564. Yet 65280 is exactly 204 * 320
// and expects 269, not 268, which fits a floating-point quotient landing just above 204 and being
// rounded up; exact integer division would fail here. Results stay within 256 (512 with gpu) and
// 1500, and full_context changes the result only together with gpu.
TEST(AudioCtxFor, MatchesFloatingPointOrder) {
  struct Case {
    size_t samples;
    bool full_context;
    bool gpu;
    int32_t want;
  };
  const Case cases[] = {
      {0, false, false, 256},       {0, false, true, 512},        {0, true, true, 1500},
      {16000, false, false, 256},   {16000, false, true, 512},    {160000, false, false, 564},
      {160320, false, false, 565},  {480000, false, false, 1500}, {10'000'000, false, false, 1500},
      {2240, false, false, 256},    {65280, false, false, 269},   {86400, false, false, 335},
      {86400, true, false, 335},    {160000, true, false, 564},   {320000, false, true, 1064},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_ctx_for(c.samples, c.full_context, c.gpu), c.want)
        << c.samples << " full=" << c.full_context << " gpu=" << c.gpu;
  }
}

TEST(DecodePlan, Table) {
  auto fi = decode_plan(SttMode::kFast, DecodeKind::kInterim);
  ASSERT_EQ(fi.size(), 1u);
  EXPECT_EQ(display(fi[0].strategy), "Greedy { best_of: 1 }");
  EXPECT_FLOAT_EQ(fi[0].no_speech_thold, 0.6f);
  EXPECT_FLOAT_EQ(fi[0].logprob_thold, -1.0f);
  EXPECT_EQ(fi[0].max_tokens, 96);
  EXPECT_FALSE(fi[0].full_context);

  auto ff = decode_plan(SttMode::kFast, DecodeKind::kFinal);
  ASSERT_EQ(ff.size(), 1u);
  EXPECT_EQ(ff[0].max_tokens, 224);
  EXPECT_TRUE(ff[0].full_context);

  auto ai = decode_plan(SttMode::kAccurate, DecodeKind::kInterim);
  ASSERT_EQ(ai.size(), 1u);
  EXPECT_FLOAT_EQ(ai[0].no_speech_thold, 0.5f);
  EXPECT_FLOAT_EQ(ai[0].logprob_thold, -0.8f);
  EXPECT_EQ(ai[0].max_tokens, 96);

  auto af = decode_plan(SttMode::kAccurate, DecodeKind::kFinal);
  // Order matters: the beam step comes first and the greedy one second. ASSERT guards the indexing
  // that follows.
  ASSERT_EQ(af.size(), 2u);
  EXPECT_EQ(display(af[0].strategy), "Beam { beam_size: 5, patience: 1.0 }");
  EXPECT_FLOAT_EQ(af[0].temperature_inc, 0.2f);
  EXPECT_EQ(display(af[1].strategy), "Greedy { best_of: 1 }");
  EXPECT_FLOAT_EQ(af[1].temperature_inc, 0.0f);
  for (const auto& plan : {fi, ff, ai, af}) {
    for (const DecodeStep& s : plan) {
      EXPECT_FLOAT_EQ(s.temperature, 0.0f);
      EXPECT_FLOAT_EQ(s.entropy_thold, 2.4f);
    }
  }
}

TEST(DecodeKindDisplay, Names) {
  EXPECT_EQ(display(DecodeKind::kInterim), "Interim");
  EXPECT_EQ(display(DecodeKind::kFinal), "Final");
}

}  // namespace
}  // namespace stt
