/*
 * Checks which language code serves as the fallback for a configured list, and when a decode has
 * to run language detection. The second rule is a table over the cached choice, the utterance, the
 * sample count and the kind of decode.
 */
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

}  // namespace
}  // namespace rev
