// Finals decoded during the hangover, and decodes called off when their
// final overtakes them, on the real model (with scripted read-backs where
// a test must tell one decode from another).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mailbox/mailbox.h"
#include "runtime/analyzer.h"
#include "runtime/decoder.h"
#include "support/runtime_test_support.h"
#include "support/scripted_whisper.h"

namespace rev {
namespace {

using testing::load_vad;

using stt::DecodeKind;
using stt::SttMode;
using testing::BorrowedDecoder;
using testing::EventLog;
using testing::settings;

constexpr char kEarlyText[] = "Please send me the report by Friday.";
constexpr char kLaterText[] = "Yes.";

DecodeJob job(uint32_t utterance, uint64_t start, uint64_t end, DecodeKind kind,
              uint32_t voiced_ms = 2600, bool early = false) {
  DecodeJob j{start, end, utterance, voiced_ms, 2600, kind};
  j.early = early;
  return j;
}

// The decoder keeps an early final's decodes for the final job of the same
// utterance, span and settings, and otherwise decodes the final afresh.
// The early decode reads back kEarlyText, anything later kLaterText.
TEST(EarlyFinal, KeptDecodesServeOnlyTheFinalOfTheirSpanAndSettings) {
  struct Case {
    const char* name;
    bool switch_on;
    SttMode mode;
    uint64_t final_extra;    // samples the final's span goes beyond the early one
    bool settings_change;    // the live prompt changes between the two
    uint32_t final_voiced;   // the final's voiced time
    std::string want;
  };
  const Case cases[] = {
      {"same span and settings: the kept decode", true, SttMode::kFast, 0, false, 2600, kEarlyText},
      {"speech resumed, the span grew", true, SttMode::kFast, 8000, false, 2600, kLaterText},
      {"settings changed in between", true, SttMode::kFast, 0, true, 2600, kLaterText},
      {"early finals off", false, SttMode::kFast, 0, false, 2600, kLaterText},
      // The final's own counts refuse the kept beam step as too fast; the
      // greedy step is decoded then, as without the early decode.
      {"the final's counts decide", true, SttMode::kAccurate, 0, false, 300, kLaterText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedWhisper script;
    EventLog events;
    auto bus = AudioBus::create(AudioBus::kSessionSeconds);
    const std::vector<float> speech = testing::fixture("en_report.wav");
    bus->push(speech);
    bus->push(std::vector<float>(16000, 0.0f));
    auto live = std::make_shared<SharedConfig>(settings({"en"}, c.mode));
    BorrowedDecoder d(bus, live, events.out(), DecoderConfig{c.switch_on});

    ::testing::internal::CaptureStderr();
    testing::script_decoded_text(kEarlyText);
    d->process(job(1, 0, speech.size(), DecodeKind::kFinal, 2600, /*early=*/true));
    testing::script_decoded_text(kLaterText);
    if (c.settings_change) {
      SessionConfig changed = settings({"en"}, c.mode);
      changed.prompt = "report";
      live->replace(changed);
    }
    d->process(job(1, 0, speech.size() + c.final_extra, DecodeKind::kFinal, c.final_voiced));
    const std::string err = ::testing::internal::GetCapturedStderr();

    const auto transcripts = events.events("transcript");
    ASSERT_EQ(transcripts.size(), 1u) << err;  // the early decode sends nothing
    EXPECT_EQ(transcripts[0]["isFinal"], true);
    EXPECT_EQ(transcripts[0]["text"], c.want) << err;
    EXPECT_EQ(transcripts[0]["endMs"], (speech.size() + c.final_extra) / 16);
    EXPECT_EQ(testing::count(err, "ms, kept for "), c.switch_on ? 1u : 0u) << err;
    EXPECT_EQ(testing::count(err, "early final dropped"),
              c.want == kLaterText && c.switch_on && c.final_voiced == 2600 ? 1u : 0u)
        << err;
  }
}

// One utterance's finals over each fixture, early finals on and off,
// through the analyser, the mailbox and the decoder as the WAV run drives
// them (a decode after every frame): the same final events.
TEST(EarlyFinal, FixturesGiveTheSameFinalsWithAndWithoutEarlyDecodes) {
  struct Run {
    std::vector<nlohmann::json> finals;
    std::string err;
  };
  auto run = [](const std::string& name, bool early) {
    EventLog events;
    auto bus = AudioBus::create(AudioBus::kSessionSeconds);
    auto mailbox = std::make_shared<Mailbox>();
    auto live = std::make_shared<SharedConfig>(settings({"ko", "en"}));
    Analyzer analyzer(events.out(), bus, mailbox, load_vad(), "wav", early);
    BorrowedDecoder d(bus, live, events.out(), DecoderConfig{early});
    std::vector<float> input(32000, 0.0f);
    const std::vector<float> speech = testing::fixture(name);
    input.insert(input.end(), speech.begin(), speech.end());
    input.resize(input.size() + 24000, 0.0f);
    ::testing::internal::CaptureStderr();
    for (size_t at = 0; at < input.size(); at += 1600) {
      const size_t n = std::min<size_t>(1600, input.size() - at);
      bus->push(std::span<const float>(input).subspan(at, n));
      analyzer.tick();
      while (auto j = mailbox->take()) d->process(*j);
    }
    analyzer.flush();
    while (auto j = mailbox->take()) d->process(*j);
    Run r;
    r.err = ::testing::internal::GetCapturedStderr();
    for (const auto& e : events.events("transcript")) {
      if (e["isFinal"] == true) r.finals.push_back(e);
    }
    return r;
  };
  size_t used = 0;
  for (const char* name : {"en_report.wav", "en_meeting.wav", "ko_meeting.wav", "ko_toby.wav",
                           "ko_two_utterances.wav", "ko_then_en_8s.wav"}) {
    SCOPED_TRACE(name);
    const Run off = run(name, false);
    const Run on = run(name, true);
    ASSERT_FALSE(off.finals.empty()) << off.err;
    EXPECT_EQ(on.finals, off.finals) << on.err << "\n----\n" << off.err;
    EXPECT_EQ(testing::count(off.err, "early final"), 0u);
    used += testing::count(on.err, "final from its early decode");
  }
  EXPECT_GT(used, 0u);  // the early path did serve finals
}

// A decode whose final overtakes it stops at once and sends nothing; the
// final is decoded right after it. Run on a decode thread of its own, with
// the decode held until the final has been posted.
TEST(EarlyFinal, AnOvertakenDecodeIsAbortedAndSendsNothing) {
  struct Case {
    const char* name;
    DecodeJob running;
    const char* aborted_line;
  };
  const std::vector<float> speech = testing::fixture("en_report.wav");
  const Case cases[] = {
      {"an interim of the utterance", job(1, 0, speech.size() - 8000, DecodeKind::kInterim),
       "utterance 1 Interim aborted\n"},
      {"an early final that lost its span",
       job(1, 0, speech.size() - 8000, DecodeKind::kFinal, 2600, /*early=*/true),
       "utterance 1 early final: decode aborted\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedWhisper script;
    EventLog events;
    auto bus = AudioBus::create(AudioBus::kSessionSeconds);
    bus->push(speech);
    auto mailbox = std::make_shared<Mailbox>();
    auto live = std::make_shared<SharedConfig>(settings({"en"}));
    testing::shared_models().engine.set_abort_flag(mailbox->abort_flag());
    {
      BorrowedDecoder d(bus, live, events.out());
      ::testing::internal::CaptureStderr();
      testing::hold_next_decode();
      mailbox->submit(c.running);
      std::atomic<bool> done{false};
      std::thread decode([&] {
        while (auto j = mailbox->next_job(done)) d->process(*j);
      });
      ASSERT_TRUE(testing::wait_for_held_run());
      mailbox->submit(job(1, 0, speech.size(), DecodeKind::kFinal));
      testing::release_held();
      done.store(true);
      mailbox->wake_all();
      decode.join();
      const std::string err = ::testing::internal::GetCapturedStderr();

      const auto transcripts = events.events("transcript");
      ASSERT_EQ(transcripts.size(), 1u) << err;
      EXPECT_EQ(transcripts[0]["isFinal"], true);
      EXPECT_EQ(transcripts[0]["text"], kEarlyText);
      EXPECT_EQ(transcripts[0]["endMs"], speech.size() / 16);
      EXPECT_NE(err.find(c.aborted_line), std::string::npos) << err;
      EXPECT_TRUE(events.events("error").empty());
    }
    testing::shared_models().engine.set_abort_flag(nullptr);
  }
}

}  // namespace
}  // namespace rev
