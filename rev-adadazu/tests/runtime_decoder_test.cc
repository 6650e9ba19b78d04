#include "runtime/decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/dump.h"
#include "support/runtime_test_support.h"
#include "support/scripted_whisper.h"

namespace rev {
namespace {

using stt::DecodeKind;
using stt::SttMode;
using testing::BorrowedDecoder;
using testing::count;
using testing::EventLog;
using testing::settings;

constexpr char kReport[] = "Please send me the report by Friday.";
// What the test model writes for the sunflower clip when no fixed word is set; it differs from
// kSunflower only in the first syllable, 헤 against 해.
constexpr char kSunflowerRaw[] = "헤바라기를 창가에 두었습니다.";
// The same sentence once the fixed word 해바라기 has been restored.
constexpr char kSunflower[] = "해바라기를 창가에 두었습니다.";

// Takes the utterance first, whereas DecodeJob begins with the sample range. The voiced and total
// times are stated independently of that range, so a test can claim 100 ms of voice over a whole
// sentence and trigger the speed check without a special recording.
DecodeJob job(uint32_t utterance, uint64_t start, uint64_t end, DecodeKind kind,
              uint32_t voiced_ms = 2600, uint32_t total_ms = 2600) {
  return DecodeJob{start, end, utterance, voiced_ms, total_ms, kind};
}

class DecoderTest : public ::testing::Test {
 protected:
  // A dump directory inherited from the environment would write files and add a line to stderr,
  // which some tests compare in full.
  void SetUp() override { ::unsetenv(kDumpEnv); }

  // Appends a fixture to the bus; returns its stretch.
  std::pair<uint64_t, uint64_t> push(const std::string& name) {
    const std::vector<float> samples = testing::fixture(name);
    const uint64_t start = bus->head();
    bus->push(samples);
    return {start, start + samples.size()};
  }

  BorrowedDecoder decoder(SessionConfig config) {
    // Each call installs a new settings object, so live refers to the most recently built
    // decoder's settings and is null until the first call.
    live = std::make_shared<SharedConfig>(std::move(config));
    return BorrowedDecoder(bus, live, events.out());
  }

  // Decodes ko_toby.wav as utterance 1 in Korean under `prompt`: an interim
  // first when `interim`, then the final; returns what was logged.
  std::string decode_toby_with_prompt(std::string prompt, bool interim) {
    const auto [start, end] = push("ko_toby.wav");
    SessionConfig config = settings({"ko"});
    config.prompt = std::move(prompt);
    BorrowedDecoder d = decoder(config);
    ::testing::internal::CaptureStderr();
    if (interim) d->process(job(1, start, end, DecodeKind::kInterim, 3000, 3700));
    d->process(job(1, start, end, DecodeKind::kFinal, 3000, 3700));
    return ::testing::internal::GetCapturedStderr();
  }

  std::shared_ptr<AudioBus> bus = AudioBus::create(AudioBus::kSessionSeconds);
  std::shared_ptr<SharedConfig> live;
  EventLog events;
};

// Both jobs cover the same samples, so the events differ by kind alone. The final is compared as a
// whole object, which means an extra or missing field fails the test too.
TEST_F(DecoderTest, InterimThenFinalForOneUtterance) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}));
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, end, DecodeKind::kInterim));
  d->process(job(1, start, end, DecodeKind::kFinal));
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 2u) << err;
  EXPECT_EQ(transcripts[0]["isFinal"], false);
  EXPECT_EQ(transcripts[0]["utteranceId"], 1);
  // At 16 samples per millisecond, a sample position divided by 16 gives the event time.
  const nlohmann::json want = {{"event", "transcript"}, {"utteranceId", 1}, {"text", kReport},
                               {"isFinal", true},       {"language", "en"}, {"startMs", 0},
                               {"endMs", end / 16}};
  EXPECT_EQ(transcripts[1], want);
  // The decode time varies from run to run, so it is matched as digits while the rest of the line
  // is fixed.
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(\[REV-ADADAZU\] utterance 1 Final \d+ms voiced=2600/2600ms: "Please send me the report by Friday\."\n)")))
      << err;
  // One allowed language: never detected.
  EXPECT_EQ(err.find(" language "), std::string::npos) << err;
}

// The second job repeats the text of the first and is swallowed. The third gives that text again
// but under a new utterance, so it goes out: three jobs, two events.
TEST_F(DecoderTest, SameInterimTextIsSentOncePerUtterance) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}));
  d->process(job(1, start, end, DecodeKind::kInterim));
  d->process(job(1, start, end, DecodeKind::kInterim));
  d->process(job(2, start, end, DecodeKind::kInterim));

  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 2u);
  EXPECT_EQ(transcripts[0]["utteranceId"], 1);
  EXPECT_EQ(transcripts[1]["utteranceId"], 2);
  // Equal texts show that the change of utterance, not a change of wording, let the second event
  // through.
  EXPECT_EQ(transcripts[0]["text"], transcripts[1]["text"]);
}

// A final refused as too fast (100 ms voiced for a whole sentence) still
// closes the utterance: with the last interim text when there is one.
TEST_F(DecoderTest, RefusedFinalCarriesTheLastInterimOrNothing) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}));
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, end, DecodeKind::kInterim));
  // The interim before this passed with 2600 ms voiced; only the stated 100 ms makes the same
  // audio fail here.
  d->process(job(1, start, end, DecodeKind::kFinal, 100));
  // Utterance 2 has had no interim, so its refusal has nothing to fall back on and must not borrow
  // the text of utterance 1.
  d->process(job(2, start, end, DecodeKind::kFinal, 100));
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 3u) << err;
  const std::string interim = transcripts[0]["text"];
  EXPECT_FALSE(interim.empty());
  EXPECT_EQ(transcripts[1]["isFinal"], true);
  EXPECT_EQ(transcripts[1]["text"], interim);
  EXPECT_EQ(transcripts[2]["utteranceId"], 2);
  EXPECT_EQ(transcripts[2]["isFinal"], true);
  EXPECT_EQ(transcripts[2]["text"], "");

  EXPECT_NE(err.find("utterance 1 final rejected, promoting last interim: \"" + interim + "\"\n"),
            std::string::npos)
      << err;
  // The fast final plan has one step; the next-strategy line is still written.
  EXPECT_NE(err.find("utterance 1 Final Greedy { best_of: 1 } rejected (TooFast), trying next "
                     "strategy: \"Please send me the report by Friday.\"\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(utterance 2 Final dropped \(TooFast\): "Please send me the report by Friday\." voiced=100ms nsp=\d\.\d\d\n)")))
      << err;
  // One promotion for two refused finals: utterance 1 had an interim to promote, utterance 2 did
  // not.
  EXPECT_EQ(count(err, "promoting last interim"), 1u) << err;
}

// The accurate plan runs a beam search first and a greedy decode second. Both are refused for
// speed and logged, while the dropped line is written once, after the last step. With no earlier
// interim, the closing event is empty.
TEST_F(DecoderTest, AccurateFinalTriesBothStepsBeforeGivingUp) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}, SttMode::kAccurate));
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, end, DecodeKind::kFinal, 100));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(count(err, "utterance 1 Final Beam { beam_size: 5, patience: 1.0 } rejected (TooFast)"),
            1u)
      << err;
  EXPECT_EQ(count(err, "utterance 1 Final Greedy { best_of: 1 } rejected (TooFast)"), 1u) << err;
  EXPECT_EQ(count(err, "utterance 1 Final dropped (TooFast)"), 1u) << err;
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0]["text"], "");
}

// With two languages: no detection under one second (the first language is
// used), detection from one second on, again only once the audio has
// doubled, and once more for the final decode of grown audio.
TEST_F(DecoderTest, LanguageIsDetectedPerDoublingAndForTheFinal) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"ko", "en"}));
  ::testing::internal::CaptureStderr();
  // Captured separately from the later jobs, so the absence of a language line can be checked for
  // this 800 ms decode alone (12800 samples at 16 per millisecond).
  d->process(job(1, start, start + 12800, DecodeKind::kInterim, 800, 800));
  const std::string short_err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, start + 19200, DecodeKind::kInterim, 1200, 1200));
  // The first detection was at 1200 ms, so the next is due at 2400 ms; 1300 ms falls short and
  // reuses the earlier result. The full clip, about 2.7 s, is past that mark.
  d->process(job(1, start, start + 20800, DecodeKind::kInterim, 1300, 1300));
  d->process(job(1, start, end, DecodeKind::kFinal));
  // A final, unlike an interim, is always sent: under one second it goes
  // out in the first language, undetected.
  d->process(job(2, start, start + 12800, DecodeKind::kFinal, 800, 800));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(short_err.find(" language "), std::string::npos) << short_err;
  EXPECT_EQ(count(err, "utterance 1 language "), 2u) << err;
  EXPECT_EQ(count(err, "utterance 2 language "), 0u) << err;
  // The detection over 1.2 s may name either language, so any word is accepted here; the one over
  // the full clip must say en.
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(utterance 1 language \w+ \(\d\.\d\d\) over 1\.2s\n)")))
      << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(utterance 1 language en \(\d\.\d\d\) over 2\.7s\n)")))
      << err;

  const auto transcripts = events.events("transcript");
  // The number of interim events is left open, because an interim can be withheld. The two finals
  // are always sent and come last, so they are found by counting from the end.
  ASSERT_GE(transcripts.size(), 2u);
  const auto& final_event = transcripts[transcripts.size() - 2];
  EXPECT_EQ(final_event["utteranceId"], 1);
  EXPECT_EQ(final_event["isFinal"], true);
  EXPECT_EQ(final_event["language"], "en");
  EXPECT_EQ(final_event["text"], kReport);
  const auto& short_final = transcripts.back();
  EXPECT_EQ(short_final["utteranceId"], 2);
  EXPECT_EQ(short_final["isFinal"], true);
  // The speech is English, yet ko is reported because it stands first in the settings and 800 ms
  // is too short for detection.
  EXPECT_EQ(short_final["language"], "ko");
}

// The prompt goes to the recogniser as it stands: steered by meeting terms
// the test model leaves words of this sentence out, and the decoder's final
// is exactly what the engine gives with that prompt.
TEST_F(DecoderTest, ThePromptReachesTheRecogniser) {
  const std::string prompt = "회의록, 예산안, 결산";
  const std::vector<float> samples = testing::fixture("ko_meeting.wav");
  const stt::DecodeStep step = stt::decode_plan(SttMode::kFast, DecodeKind::kFinal).front();
  auto prompted = testing::shared_models().engine.decode(samples, "ko", prompt, step);
  auto plain = testing::shared_models().engine.decode(samples, "ko", "", step);
  ASSERT_TRUE(prompted.has_value() && plain.has_value());
  ASSERT_NE(prompted->text, plain->text);  // the prompt shows in this model's output

  const auto [start, end] = push("ko_meeting.wav");
  SessionConfig config = settings({"ko"});
  config.prompt = prompt;
  BorrowedDecoder d = decoder(config);
  d->process(job(1, start, end, DecodeKind::kFinal, 4900, 4900));
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0]["text"], prompted->text);
}

// A prompt is tokenised once for all the decodes it steers: a long one is
// logged as cut once, with its length, and no library error comes per run.
TEST_F(DecoderTest, ALongPromptIsPreparedAndLoggedOnce) {
  std::string prompt;
  for (int i = 0; prompt.size() < 100000; ++i) prompt += i % 3 == 0 ? "예산안 " : "결산, ";
  const size_t kept = testing::shared_models().engine.prepare_prompt(prompt).tokens.size();
  const auto [start, end] = push("ko_meeting.wav");
  const auto [start2, end2] = push("ko_toby.wav");
  SessionConfig config = settings({"ko"});
  config.prompt = prompt;
  BorrowedDecoder d = decoder(config);
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, end, DecodeKind::kInterim, 4900, 4900));
  d->process(job(1, start, end, DecodeKind::kFinal, 4900, 4900));
  d->process(job(2, start2, end2, DecodeKind::kFinal, 3000, 3400));
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string cut = fmt::format(
      "[REV-ADADAZU] prompt of {} bytes cut to its last {} tokens, all the model takes\n",
      prompt.size(), kept);
  EXPECT_EQ(count(err, cut), 1u) << err;
  EXPECT_EQ(events.events("transcript").size(), 3u) << err;
}

// A small model given one word over and over between others as its prompt
// (no run repeated, 918 bytes) runs into a stream of syllables faster than
// speech; the final is then decoded without the prompt rather than lost.
TEST_F(DecoderTest, ATextThePromptSpoilsIsDecodedAgainWithoutIt) {
  static const char* const kOthers[] = {"회의록", "내용",   "예산안", "결산", "일정",
                                        "참석자", "보고서", "내일",   "정리"};
  std::string prompt;
  for (int i = 0; i < 120; ++i) {
    prompt += i % 2 == 0 ? "회의" : kOthers[(i * 3 + i / 7) % std::size(kOthers)];
    prompt += ' ';
  }
  const std::string err = decode_toby_with_prompt(prompt, true);
  // The interim is not worth twice the work; the final is.
  EXPECT_EQ(count(err, "Interim rejected (TooFast) with the prompt"), 0u) << err;
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 1u) << err;
  EXPECT_EQ(transcripts[0]["text"], "TOVI가 회의 내용을 정리했습니다.") << err;
  EXPECT_EQ(count(err, "utterance 1 Final rejected (TooFast) with the prompt, decoding again without it\n"), 1u)
      << err;
  EXPECT_EQ(count(err, "prompt repeats left out"), 0u) << err;
}

// One word many times, as a prompt, is kept once: the model writes the
// sentence at the first step instead of the word over and over (which the
// test model does from about 20 copies of it on).
TEST_F(DecoderTest, APromptOfOneWordManyTimesIsKeptOnce) {
  std::string prompt;
  while (prompt.size() < 1500) prompt += "회의 ";
  const std::string err = decode_toby_with_prompt(prompt, true);
  EXPECT_EQ(count(err, "rejected"), 0u) << err;
  EXPECT_EQ(count(err, "prompt repeats left out: "), 1u) << err;
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 2u) << err;
  EXPECT_EQ(transcripts[1]["text"], "TOVI가 회의 내용을 정리했습니다.") << err;
}

// A prompt of letters at random (a megabyte without spaces, cut to what the
// model takes; a run of one letter is shortened as a repeat instead) can
// make the small model end its text at once: the final is then decoded
// without the prompt rather than lost as empty.
TEST_F(DecoderTest, AFinalThePromptEmptiesIsDecodedAgainWithoutIt) {
  uint32_t seed = 1;
  std::string prompt(1 << 20, ' ');
  for (char& c : prompt) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>('a' + (seed >> 24) % 26);
  }
  const std::string err = decode_toby_with_prompt(std::move(prompt), false);
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 1u) << err;
  EXPECT_EQ(transcripts[0]["text"], "TOVI가 회의 내용을 정리했습니다.") << err;
  EXPECT_EQ(count(err, "utterance 1 Final rejected (Empty) with the prompt, decoding again without it\n"), 1u)
      << err;
}

// Only a text that looks too fast or loops is worth the plan's next step;
// every other refusal ends the decode at once. The prompt's terms reach the
// checks: a text that only lists them is a prompt echo, the same text
// without that prompt is accepted.
TEST_F(DecoderTest, OnlyTooFastAndLoopingTextsTryTheNextStep) {
  struct Case {
    const char* what;
    const char* fixture;
    uint32_t voiced_ms, total_ms;
    std::optional<std::string> text;    // scripted read-back, else the model's
    std::optional<float> token_p;       // scripted token probability
    std::string prompt;
    std::string refusal;                // empty: accepted
    size_t next_steps;                  // "trying next strategy" lines
  };
  const Case cases[] = {
      {"loop", "en_report.wav", 2600, 2600, "네 네 네 네 네 네", {}, "", "RepetitionLoop", 2},
      {"low voiced ratio", "en_report.wav", 1000, 10000, {}, {}, "", "LowVoicedRatio", 0},
      {"low confidence", "en_report.wav", 2600, 2600, {}, 0.1f, "", "LowConfidence", 0},
      {"empty", "silence_4s.wav", 4000, 4000, {}, {}, "", "Empty", 0},
      {"prompt echo", "en_report.wav", 2600, 2600, "회의록, 예산안, 결산", {},
       "회의록, 예산안, 결산", "PromptEcho", 0},
      {"no prompt, no echo", "en_report.wav", 2600, 2600, "회의록, 예산안, 결산", {}, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t sent = events.events("transcript").size();
    bus = AudioBus::create(AudioBus::kSessionSeconds);
    const auto [start, end] = push(c.fixture);
    SessionConfig config = settings({"en"}, SttMode::kAccurate);
    config.prompt = c.prompt;
    BorrowedDecoder d = decoder(config);
    testing::ScriptedWhisper scripted;
    testing::script_decoded_text(c.text);
    testing::script_token_probability(c.token_p);
    ::testing::internal::CaptureStderr();
    d->process(job(1, start, end, DecodeKind::kFinal, c.voiced_ms, c.total_ms));
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(count(err, "trying next strategy"), c.next_steps) << err;
    const auto transcripts = events.events("transcript");
    ASSERT_EQ(transcripts.size(), sent + 1) << err;
    if (c.refusal.empty()) {
      EXPECT_EQ(transcripts.back()["text"], *c.text) << err;
    } else {
      EXPECT_EQ(count(err, "utterance 1 Final dropped (" + c.refusal + ")"), 1u) << err;
      EXPECT_EQ(transcripts.back()["text"], "") << err;
    }
  }
}

// A failed decode is reported as decode_failed and sends no transcript; the
// utterance's language and last interim stay, so its next final uses the
// language found before and falls back on that interim text.
TEST_F(DecoderTest, AFailedDecodeIsReportedAndKeepsTheCaches) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"ko", "en"}));
  testing::ScriptedWhisper scripted;
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, end, DecodeKind::kInterim));
  testing::fail_next_decodes(1, -6);
  d->process(job(1, start, end, DecodeKind::kFinal));
  const auto after_failure = events.events();
  d->process(job(1, start, end, DecodeKind::kFinal, 100));  // too fast: refused
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(after_failure.size(), 2u) << err;
  EXPECT_EQ(after_failure[0]["event"], "transcript");
  EXPECT_EQ(after_failure[0]["text"], kReport);
  EXPECT_EQ(after_failure[1],
            (nlohmann::json{{"event", "error"},
                            {"code", "decode_failed"},
                            {"message", "utterance 1 dropped: decode failed: GenericError(-6)"}}));
  EXPECT_EQ(count(err, "[REV-ADADAZU] utterance 1 dropped: decode failed: GenericError(-6)\n"),
            1u)
      << err;

  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 2u) << err;
  EXPECT_EQ(transcripts[1]["isFinal"], true);
  EXPECT_EQ(transcripts[1]["text"], kReport);  // the interim, promoted
  EXPECT_EQ(transcripts[1]["language"], "en");
  EXPECT_EQ(count(err, "utterance 1 language "), 1u) << err;  // not detected again
}

// A run the library ends by throwing (the Vulkan backend's way of saying
// the GPU was lost) is a failed decode like any other: reported with the
// exception's text, and the next utterance decodes.
TEST_F(DecoderTest, ARecogniserThatThrowsFailsTheDecodeOnly) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}));
  testing::ScriptedWhisper scripted;
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, end, DecodeKind::kInterim));
  testing::throw_in_next_decode("vk::Queue::submit: ErrorDeviceLost");
  d->process(job(1, start, end, DecodeKind::kFinal));
  d->process(job(2, start, end, DecodeKind::kFinal));
  const std::string err = ::testing::internal::GetCapturedStderr();

  const auto all = events.events();
  ASSERT_EQ(all.size(), 3u) << err;
  EXPECT_EQ(all[0]["isFinal"], false);
  EXPECT_EQ(all[1], (nlohmann::json{{"event", "error"},
                                    {"code", "decode_failed"},
                                    {"message", "utterance 1 dropped: decode failed: "
                                                "vk::Queue::submit: ErrorDeviceLost"}}));
  EXPECT_EQ(all[2]["utteranceId"], 2);
  EXPECT_EQ(all[2]["isFinal"], true);
  EXPECT_EQ(all[2]["text"], kReport);
}

// Settings changed by an update apply from the next utterance on; the
// utterance under way keeps the settings it started with.
TEST_F(DecoderTest, ASettingsUpdateTakesEffectWithTheNextUtterance) {
  const auto [start, end] = push("ko_sunflower_mislabelled.wav");
  BorrowedDecoder d = decoder(settings({"ko"}));
  d->process(job(1, start, end, DecodeKind::kInterim));
  // Replaced between the interim and the final of utterance 1. That final still shows the raw
  // spelling, and only utterance 2 gets the fixed word.
  ASSERT_TRUE(live->replace(settings({"ko"}, SttMode::kFast, {"해바라기"})));
  d->process(job(1, start, end, DecodeKind::kFinal));
  d->process(job(2, start, end, DecodeKind::kFinal));

  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 3u);
  EXPECT_EQ(transcripts[1]["utteranceId"], 1);
  EXPECT_EQ(transcripts[1]["text"], kSunflowerRaw);
  EXPECT_EQ(transcripts[2]["utteranceId"], 2);
  EXPECT_EQ(transcripts[2]["text"], kSunflower);
}

// A final job decodes its own audio whatever became of the bus; one that
// has none and finds its stretch unreadable is reported by utterance, so
// that no utterance ends without an event. An interim job in the same
// straits ends without one.
TEST_F(DecoderTest, AFinalDecodesItsOwnAudioOrReportsWhyItCannot) {
  enum class Fault { kEvicted, kBrokenBus, kBrokenSettings, kEmptyStretch };
  struct Case {
    const char* name;
    Fault fault;
    DecodeKind kind;
    bool owned;           // the job carries its samples
    const char* error;    // the error event's message, or nothing
    const char* logged;   // the whole diagnostic output, when no transcript comes
  };
  const Case cases[] = {
      {"owned audio, evicted from the bus", Fault::kEvicted, DecodeKind::kFinal, true, nullptr,
       nullptr},
      {"owned audio, broken bus", Fault::kBrokenBus, DecodeKind::kFinal, true, nullptr, nullptr},
      {"final, evicted", Fault::kEvicted, DecodeKind::kFinal, false,
       "utterance 1 dropped: its audio has left the bus (Evicted { oldest: 16000 })", nullptr},
      {"final, broken bus", Fault::kBrokenBus, DecodeKind::kFinal, false,
       "utterance 1 dropped: the audio bus has failed", nullptr},
      {"final, broken settings", Fault::kBrokenSettings, DecodeKind::kFinal, false,
       "utterance 1 dropped: the settings cannot be read", nullptr},
      {"final, empty stretch", Fault::kEmptyStretch, DecodeKind::kFinal, false,
       "utterance 1 dropped: it has no audio", nullptr},
      {"interim, evicted", Fault::kEvicted, DecodeKind::kInterim, false, nullptr,
       "[REV-ADADAZU] utterance 1 audio evicted: Evicted { oldest: 16000 }\n"},
      {"interim, broken bus", Fault::kBrokenBus, DecodeKind::kInterim, false, nullptr, ""},
      {"interim, broken settings", Fault::kBrokenSettings, DecodeKind::kInterim, false, nullptr,
       ""},
      {"interim, empty stretch", Fault::kEmptyStretch, DecodeKind::kInterim, false, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventLog log;
    bus = AudioBus::create(AudioBus::kSessionSeconds);
    const auto [start, end] = push("en_report.wav");
    DecodeJob j = job(1, start, end, c.kind);
    if (c.owned) {
      j.audio = std::make_shared<const std::vector<float>>(testing::fixture("en_report.wav"));
    }
    live = std::make_shared<SharedConfig>(settings({"en"}));
    BorrowedDecoder d(bus, live, log.out());
    switch (c.fault) {
      case Fault::kEvicted:
        bus->push(std::vector<float>(41 * 16000 - end, 0.0f));  // oldest held: 16000
        break;
      case Fault::kBrokenBus:
        bus->mark_broken();
        break;
      case Fault::kBrokenSettings:
        live->read([](const SessionConfig&) { throw 1; });
        break;
      case Fault::kEmptyStretch:
        j.start = j.end = end + 100;
        break;
    }
    ::testing::internal::CaptureStderr();
    d->process(j);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const auto all = log.events();
    if (c.owned) {
      ASSERT_EQ(all.size(), 1u) << err;
      EXPECT_EQ(all[0]["isFinal"], true);
      EXPECT_EQ(all[0]["text"], kReport);
      EXPECT_EQ(all[0]["endMs"], end / 16);
    } else if (c.error) {
      EXPECT_EQ(all, (std::vector<nlohmann::json>{{{"event", "error"},
                                                   {"code", "decode_failed"},
                                                   {"message", c.error}}}));
      EXPECT_EQ(err, std::string("[REV-ADADAZU] ") + c.error + "\n");
    } else {
      EXPECT_TRUE(all.empty());
      EXPECT_EQ(err, c.logged);
    }
  }
}

TEST_F(DecoderTest, EventTimesAreWholeMillisecondsRoundedDown) {
  push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}));
  // 16 / 16 gives 1 ms exactly, while 32015 / 16 is 2000.9 and must come out as 2000, not 2001.
  d->process(job(1, 16, 32015, DecodeKind::kFinal));
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0]["startMs"], 1);
  EXPECT_EQ(transcripts[0]["endMs"], 2000);
}

// Reads bytes without newline translation. A file that cannot be opened yields an empty string,
// which then fails the comparison in the caller.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The dump shows the text as the checks accepted it; the event carries the
// fixed word restored. Interim decodes leave no dump.
// Dumps that stop working (the directory went away) are logged once, with
// why; the session goes on.
TEST_F(DecoderTest, AFailingDumpIsLoggedOnceAndTheFinalsGoOn) {
  const std::filesystem::path dir =
      ::testing::TempDir() + "decoder-dump-gone-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  ::setenv(kDumpEnv, dir.c_str(), 1);
  const auto [start, end] = push("en_report.wav");
  ::testing::internal::CaptureStderr();
  BorrowedDecoder d = decoder(settings({"en"}));
  std::filesystem::remove_all(dir);
  d->process(job(1, start, end, DecodeKind::kFinal));
  d->process(job(2, start, end, DecodeKind::kFinal));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv(kDumpEnv);
  EXPECT_EQ(count(err, "[REV-ADADAZU] dump files cannot be written: " + dir.string() + "/"), 1u)
      << err;
  EXPECT_EQ(count(err, ": No such file or directory (not reported again)\n"), 1u) << err;
  EXPECT_EQ(events.events("transcript").size(), 2u) << err;
}

TEST_F(DecoderTest, FinalDecodesAreDumpedBeforeFixedWordCorrection) {
  const std::filesystem::path root = ::testing::TempDir() + "decoder-dump-" +
                                     std::to_string(::getpid());
  const std::filesystem::path dir = root / "nested" / "dumps";
  std::filesystem::remove_all(root);
  ::setenv(kDumpEnv, dir.c_str(), 1);

  const auto [start, end] = push("ko_sunflower_mislabelled.wav");
  ::testing::internal::CaptureStderr();
  BorrowedDecoder d = decoder(settings({"ko"}, SttMode::kFast, {"해바라기"}));
  d->process(job(1, start, end, DecodeKind::kInterim));
  const bool no_interim_dump = std::filesystem::is_empty(dir);
  d->process(job(1, start, end, DecodeKind::kFinal));
  d->process(job(2, start, end, DecodeKind::kFinal, 100));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::unsetenv(kDumpEnv);

  EXPECT_NE(err.find("[REV-ADADAZU] dumping utterances to " + dir.string() + "\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(no_interim_dump);
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 3u) << err;
  EXPECT_EQ(transcripts[1]["text"], kSunflower);

  std::map<std::string, std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{10,}-000[12]\.(wav|txt))"))) << name;
    files[name.substr(name.find('-'))] = entry.path();
  }
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(read_file(files["-0001.txt"]),
            std::string("utterance 1\nlanguage ko\nvoiced 2600ms / total 2600ms\nraw: ") +
                kSunflowerRaw + "\naccepted: " + kSunflowerRaw + "\n");
  EXPECT_EQ(read_file(files["-0002.txt"]),
            std::string("utterance 2\nlanguage ko\nvoiced 100ms / total 2600ms\nraw: ") +
                kSunflowerRaw + "\ndropped: TooFast\n");

  SF_INFO info{};
  SNDFILE* wav = sf_open(files["-0001.wav"].c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::vector<float> samples = testing::fixture("ko_sunflower_mislabelled.wav");
  ASSERT_EQ(info.frames, static_cast<sf_count_t>(samples.size()));
  std::vector<short> pcm(samples.size());
  sf_read_short(wav, pcm.data(), info.frames);
  sf_close(wav);
  for (size_t i = 0; i < samples.size(); ++i) {
    ASSERT_EQ(pcm[i], static_cast<short>(samples[i] * 32767.0f)) << "sample " << i;
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace rev
