// The speech sets that the real-model measurements read are whole: every
// set under every noise condition, each WAV where the manifest says, in the
// sidecar's input format, and as long as the times of its sentences say.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "support/quality_sets.h"

namespace rev::testing {
namespace {

TEST(QualitySets, EverySessionAndSentenceIsWhole) {
  const auto sets = load_quality_sets();
  if (!sets) GTEST_SKIP() << sets.error();

  auto expect_16k_mono = [](const std::string& path, uint64_t frames) {
    const std::optional<WavFormat> f = read_wav_format(path);
    ASSERT_TRUE(f.has_value()) << path << " is missing or not a PCM WAV file";
    EXPECT_EQ(f->sample_rate, 16000) << path;
    EXPECT_EQ(f->channels, 1) << path;
    EXPECT_EQ(f->bits, 16) << path;
    EXPECT_EQ(f->frames, frames) << path;
  };
  for (const char* set : {"en-ljspeech", "en-john", "ko-espeak", "mixed"}) {
    const QualitySession* clean = sets->find(set, "clean");
    ASSERT_NE(clean, nullptr) << set << " clean";
    for (const char* noise : {"clean", "snr20", "snr10"}) {
      SCOPED_TRACE(std::string(set) + "-" + noise);
      const QualitySession* s = sets->find(set, noise);
      ASSERT_NE(s, nullptr);
      ASSERT_FALSE(s->utterances.empty());
      EXPECT_EQ(s->snr_db.has_value(), std::string(noise) != "clean");
      EXPECT_FALSE(s->languages.empty());
      EXPECT_FALSE(s->fixed_words.empty());
      const uint64_t frames = uint64_t(std::llround(s->duration_s * 16000));
      expect_16k_mono(s->wav, frames);
      ASSERT_EQ(s->utterances.size(), clean->utterances.size());
      std::set<std::string> langs;
      uint64_t previous_end = 0;
      for (size_t i = 0; i < s->utterances.size(); ++i) {
        const QualityUtterance& u = s->utterances[i];
        SCOPED_TRACE(u.id);
        langs.insert(u.lang);
        EXPECT_FALSE(u.text.empty());
        // Every noise condition has the same sentences at the same places.
        EXPECT_EQ(u.id, clean->utterances[i].id);
        EXPECT_EQ(u.start_sample, clean->utterances[i].start_sample);
        EXPECT_GT(u.start_sample, previous_end);
        EXPECT_GT(u.end_sample, u.start_sample);
        EXPECT_LE(u.end_sample, frames);
        EXPECT_NEAR(u.start_s, double(u.start_sample) / 16000, 1e-6);
        EXPECT_NEAR(u.end_s, double(u.end_sample) / 16000, 1e-6);
        previous_end = u.end_sample;
        expect_16k_mono(u.wav, u.end_sample - u.start_sample);
      }
      if (s->lang == "mixed") {
        EXPECT_EQ(langs, (std::set<std::string>{"en", "ko"}));
      } else {
        EXPECT_EQ(langs, std::set<std::string>{s->lang});
      }
    }
  }
}

}  // namespace
}  // namespace rev::testing
