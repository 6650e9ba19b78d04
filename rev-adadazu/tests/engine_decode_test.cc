/*
 * Runs recordings and short or empty buffers through a loaded engine and pins the text, the score
 * ranges and the errors that come back. The tests go through the same accessor for the engine, so
 * an odd or failed call has to leave it fit for the next one. A decode takes samples, a language,
 * a prompt and a plan step and gives an output or an error; detection takes samples and a list of
 * allowed codes and gives a code with its score, or nothing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/version.h"
#include "support/engine_test_support.h"
#include "params/decode_plan.h"

namespace rev {
namespace {

using stt::DecodeKind;
using stt::SttMode;

Engine& engine() { return testing::shared_models().engine; }

stt::DecodeStep fast_final() {
  return stt::decode_plan(SttMode::kFast, DecodeKind::kFinal).front();
}

std::vector<float> fixture(const char* name) { return testing::read_wav(testing::data_path(name)); }

TEST(EngineVersion, IsTheLibraryVersion) { EXPECT_EQ(engine_version(), "1.9.1"); }

TEST(Engine, WarmUpTakesMeasurableTime) {
  auto elapsed = engine().warm_up();
  ASSERT_TRUE(elapsed.has_value()) << display(elapsed.error());
  EXPECT_GT(*elapsed, std::chrono::steady_clock::duration::zero());
}

TEST(Engine, DecodesEachFixtureInItsLanguage) {
  struct Case {
    const char* file;
    const char* language;
    const char* text;
  };
  // The texts are compared whole, spelling and punctuation included, so another model, other
  // decode settings or another library version can change them while the engine code stays the
  // same.
  const Case cases[] = {
      {"ko_toby.wav", "ko", "토비가 회의 내용을 정리했습니다."},
      {"ko_sunflower_mislabelled.wav", "ko", "헤바라기를 창가에 두었습니다."},
      {"ko_meeting.wav", "ko", "내일 아침 아홉 시에 팀 회의를 시작합니다."},
      {"en_report.wav", "en", "Please send me the report by Friday."},
      {"en_meeting.wav", "en", "The meeting starts at nine in the morning."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto out = engine().decode(fixture(c.file), c.language, "", fast_final());
    ASSERT_TRUE(out.has_value()) << display(out.error());
    EXPECT_EQ(out->text, c.text);
    // The optional has to hold a value before the next lines dereference it. Its range is above 0
    // up to 1, while no_speech_prob may also be exactly 0.
    ASSERT_TRUE(out->confidence.has_value());
    EXPECT_GT(*out->confidence, 0.0f);
    EXPECT_LE(*out->confidence, 1.0f);
    EXPECT_GE(out->no_speech_prob, 0.0f);
    EXPECT_LE(out->no_speech_prob, 1.0f);
  }
}

TEST(Engine, SilenceAndNoiseGiveNoText) {
  for (const char* file : {"silence_4s.wav", "white_noise_3s.wav"}) {
    SCOPED_TRACE(file);
    auto out = engine().decode(fixture(file), "ko", "", fast_final());
    ASSERT_TRUE(out.has_value()) << display(out.error());
    EXPECT_EQ(out->text, "");
  }
}

TEST(Engine, BufferTooShortForTheModelGivesNoSegment) {
  // Under 100 ms the library returns without a segment.
  std::vector<float> samples = fixture("en_report.wav");
  // At 16 kHz, 800 samples are 50 ms, half of what the library needs. The call still succeeds,
  // with an absent confidence rather than a zero one.
  samples.resize(800);
  auto out = engine().decode(samples, "en", "", fast_final());
  ASSERT_TRUE(out.has_value()) << display(out.error());
  EXPECT_EQ(out->text, "");
  EXPECT_FALSE(out->confidence.has_value());
  EXPECT_EQ(out->no_speech_prob, 0.0f);
}

// No samples at all is an error, unlike the 800 samples above, which succeed with empty text. The
// second decode shows that the failure does not spoil later runs.
TEST(Engine, EmptyBufferFailsAndLeavesTheEngineUsable) {
  auto out = engine().decode({}, "en", "", fast_final());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, EngineError::Kind::kDecode);
  EXPECT_EQ(display(out.error()), "decode failed: NoSamples");

  auto next = engine().decode(fixture("en_report.wav"), "en", "", fast_final());
  ASSERT_TRUE(next.has_value()) << display(next.error());
  EXPECT_EQ(next->text, "Please send me the report by Friday.");
}

TEST(Engine, BeamStepOfTheAccurateFinalPlanDecodes) {
  const stt::DecodeStep beam = stt::decode_plan(SttMode::kAccurate, DecodeKind::kFinal).front();
  // Without this check a plan that began with a greedy step could still give the right text, and
  // the beam path would go untested.
  ASSERT_TRUE(std::holds_alternative<stt::Beam>(beam.strategy));
  auto out = engine().decode(fixture("en_meeting.wav"), "en", "", beam);
  ASSERT_TRUE(out.has_value()) << display(out.error());
  EXPECT_EQ(out->text, "The meeting starts at nine in the morning.");
}

// Texts reach the library cut at their first NUL character.
TEST(Engine, NulInLanguageOrPromptIsCutThere) {
  const std::vector<float> samples = fixture("en_report.wav");
  // The explicit length keeps the bytes after the NUL in the string; built from the literal alone
  // it would already end at "en" and there would be nothing to cut.
  auto cut_language = engine().decode(samples, std::string("en\0ko", 5), "", fast_final());
  ASSERT_TRUE(cut_language.has_value()) << display(cut_language.error());
  EXPECT_EQ(cut_language->text, "Please send me the report by Friday.");

  // Nothing before the NUL: no prompt at all.
  auto cut_prompt =
      engine().decode(samples, "en", std::string("\0Friday Friday", 14), fast_final());
  ASSERT_TRUE(cut_prompt.has_value()) << display(cut_prompt.error());
  EXPECT_EQ(cut_prompt->text, "Please send me the report by Friday.");

  // Cut at the NUL, these read "xx" and "en". The first drops out as unknown, so the second must
  // win, and the code handed back is the cut one.
  const std::vector<std::string> allowed = {std::string("xx\0en", 5), std::string("en\0xx", 5)};
  auto detected = engine().detect_language(samples, allowed);
  ASSERT_TRUE(detected.has_value());
  EXPECT_EQ(detected->first, "en");
}

TEST(Engine, DetectsTheAllowedLanguage) {
  const std::vector<std::string> ko_en = {"ko", "en"};
  struct Case {
    const char* file;
    std::vector<std::string> allowed;
    const char* want;
  };
  // The last recording is Korean but its list lacks "ko", so "en" must come back: the pick is made
  // among the allowed codes, not among all languages.
  const Case cases[] = {
      {"ko_meeting.wav", ko_en, "ko"},
      {"en_report.wav", ko_en, "en"},
      // Unknown codes drop out; the pick stays within what is allowed.
      {"ko_toby.wav", {"xx", "en"}, "en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto detected = engine().detect_language(fixture(c.file), c.allowed);
    ASSERT_TRUE(detected.has_value());
    EXPECT_EQ(detected->first, c.want);
    EXPECT_GE(detected->second, 0.0f);
    EXPECT_LE(detected->second, 1.0f);
  }
}

TEST(Engine, DetectionWithoutKnownCodesOrAudioGivesNothing) {
  // The buffer is never read when no code is known: a run would read
  // through the null data pointer.
  const std::span<const float> unreadable(static_cast<const float*>(nullptr), 16000);
  const std::vector<std::string> unknown = {"xx", "klingon", ""};
  EXPECT_FALSE(engine().detect_language(unreadable, unknown).has_value());
  EXPECT_FALSE(engine().detect_language(unreadable, {}).has_value());

  // Here the codes are known and the audio is missing. Detection answers with nothing, where
  // decode reports NoSamples for the same empty buffer.
  const std::vector<std::string> ko_en = {"ko", "en"};
  EXPECT_FALSE(engine().detect_language({}, ko_en).has_value());
}

}  // namespace
}  // namespace rev
