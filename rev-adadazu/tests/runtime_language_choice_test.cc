#include "runtime/language_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace rev {
namespace {

using stt::DecodeKind;

TEST(LanguageChoice, FallbackIsTheFirstCodeOrKorean) {
  EXPECT_EQ(fallback_language(std::vector<std::string>{"en", "ko"}), "en");
  EXPECT_EQ(fallback_language(std::vector<std::string>{}), "ko");
}

TEST(LanguageChoice, DetectionRunsPerDoublingAndForAGrownFinal) {
  // Made for utterance 1 from 19200 samples, so the doubling falls at 38400, and the table tries
  // 38399 and 38400 around it. The one-second minimum of 16000 samples holds for finals too.
  const std::optional<LanguageChoice> cached = LanguageChoice{1, "ko", 19200};
  struct Case {
    std::optional<LanguageChoice> cache;
    uint32_t utterance;
    size_t samples;
    DecodeKind kind;
    bool detect;
  };
  const Case cases[] = {
      {std::nullopt, 1, 12800, DecodeKind::kInterim, false},  // under a second
      {std::nullopt, 1, 15999, DecodeKind::kFinal, false},
      {std::nullopt, 1, 16000, DecodeKind::kInterim, true},
      {cached, 1, 15000, DecodeKind::kFinal, false},
      {cached, 1, 38399, DecodeKind::kInterim, false},
      {cached, 1, 38400, DecodeKind::kInterim, true},  // doubled
      {cached, 1, 19200, DecodeKind::kFinal, false},
      {cached, 1, 19201, DecodeKind::kFinal, true},  // final of grown audio
      {cached, 2, 16000, DecodeKind::kInterim, true},  // another utterance's choice
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needs_detection(c.cache, c.utterance, c.samples, c.kind), c.detect)
        << "utterance " << c.utterance << " samples " << c.samples;
  }
}

// A detection that is not trusted keeps what the utterance already has: real
// base finds "CU tomorrow." English at 0.70 over 1.0 s and at 0.54 over the
// whole 1.4 s, and the final must not fall back to Korean.
TEST(LanguageChoice, UntrustedDetectionKeepsTheUtterancesChoice) {
  using Detected = std::optional<std::pair<std::string, float>>;
  const std::optional<LanguageChoice> english = LanguageChoice{1, "en", 16000};
  struct Case {
    Detected detected;
    std::optional<LanguageChoice> cache;
    uint32_t utterance;
    std::string want;
  };
  const Case cases[] = {
      {Detected{{"en", 0.54f}}, english, 1, "en"},  // kept over the fallback
      {Detected{{"ko", 0.54f}}, english, 1, "en"},
      {std::nullopt, english, 1, "en"},
      {Detected{{"ko", 0.6f}}, english, 1, "ko"},   // a trusted one still decides
      {Detected{{"en", 0.54f}}, english, 2, "ko"},  // another utterance's choice
      {Detected{{"en", 0.54f}}, std::nullopt, 1, "ko"},
      {Detected{{"en", 0.7f}}, std::nullopt, 1, "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(settle_language(c.detected, c.cache, c.utterance, "ko"), c.want)
        << (c.detected ? c.detected->first + " " + std::to_string(c.detected->second) : "none")
        << " utterance " << c.utterance;
  }
}

}  // namespace
}  // namespace rev
