#include "runtime/analyzer.h"

#include <gtest/gtest.h>
#include <whisper.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "runtime/frame_measures.h"
#include "support/runtime_test_support.h"

namespace rev {
namespace {

using testing::load_vad;

using stt::DecodeKind;
using testing::EventLog;

class AnalyzerTest : public ::testing::Test {
 protected:
  Analyzer make(std::optional<std::string> device = "mic") {
    return Analyzer(events.out(), bus, mailbox, load_vad(), std::move(device));
  }

  // Pushes `samples` in 100 ms chunks, ticking after each, and collects
  // every job posted meanwhile.
  std::vector<DecodeJob> feed(Analyzer& analyzer, const std::vector<float>& samples) {
    std::vector<DecodeJob> jobs;
    for (size_t at = 0; at < samples.size(); at += 1600) {
      const size_t n = std::min<size_t>(1600, samples.size() - at);
      bus->push(std::span<const float>(samples).subspan(at, n));
      analyzer.tick();
      while (auto job = mailbox->take()) jobs.push_back(*job);
    }
    return jobs;
  }

  // The diagnostic lines written while `frame` is fed `frames` times.
  std::string logged_feeding(Analyzer& analyzer, const std::vector<float>& frame, int frames) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < frames; ++i) feed(analyzer, frame);
    return ::testing::internal::GetCapturedStderr();
  }

  std::shared_ptr<AudioBus> bus = AudioBus::create(AudioBus::kSessionSeconds);
  std::shared_ptr<Mailbox> mailbox = std::make_shared<Mailbox>();
  EventLog events;
};

nlohmann::json listening(const char* device) {
  return {{"event", "state"}, {"state", "listening"}, {"deviceName", device},
          {"message", nullptr}, {"code", nullptr}};
}

nlohmann::json mic_silent(const char* device) {
  return {{"event", "state"},
          {"state", "listening"},
          {"deviceName", device},
          {"message", "microphone delivers digital silence"},
          {"code", "mic_silent"}};
}

TEST_F(AnalyzerTest, NothingBeforeTheFirstFullFrameNorWithoutNewAudio) {
  Analyzer analyzer = make();
  bus->push(std::vector<float>(1599, 0.1f));
  EXPECT_FALSE(analyzer.tick());
  bus->push(std::vector<float>(1, 0.1f));
  EXPECT_TRUE(analyzer.tick());
  EXPECT_FALSE(analyzer.tick());  // the head has not moved
  EXPECT_EQ(events.events().size(), 2u);  // listening and one level
}

TEST_F(AnalyzerTest, BrokenBusAnalysesNothing) {
  Analyzer analyzer = make();
  bus->push(std::vector<float>(3200, 0.1f));
  bus->mark_broken();
  EXPECT_FALSE(analyzer.tick());
  analyzer.flush();
  EXPECT_TRUE(events.events().empty());
  EXPECT_FALSE(mailbox->take().has_value());
}

TEST_F(AnalyzerTest, FirstFrameSendsListeningThenTheLevelCappedAtFullScale) {
  Analyzer analyzer = make("USB Mic");
  struct Case {
    float amplitude;
    double level;
  };
  for (const Case c : {Case{0.25f, 0.25}, Case{3.0f, 1.0}}) {
    std::vector<float> frame(1600);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = (i % 2 == 0) ? c.amplitude : -c.amplitude;
    bus->push(frame);
    ASSERT_TRUE(analyzer.tick());
  }
  const auto all = events.events();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], listening("USB Mic"));
  EXPECT_EQ(all[1]["event"], "level");
  EXPECT_DOUBLE_EQ(all[1]["rms"].get<double>(), 0.25);
  EXPECT_EQ(all[2]["event"], "level");
  EXPECT_DOUBLE_EQ(all[2]["rms"].get<double>(), 1.0);
}

// A square-wave hum of the given amplitude (its RMS), 100 ms long.
std::vector<float> hum_at(float amplitude) {
  std::vector<float> hum(1600);
  for (size_t i = 0; i < hum.size(); ++i) hum[i] = (i % 2 == 0) ? amplitude : -amplitude;
  return hum;
}

// Three seconds of exact zeros are reported once per device; a device
// change, announced once, starts the silence count afresh.
TEST_F(AnalyzerTest, DigitalSilenceIsReportedOncePerDevice) {
  Analyzer analyzer = make("first");
  const std::vector<float> zeros(1600, 0.0f);
  auto states = [&] { return events.events("state"); };
  for (int frame = 1; frame <= 29; ++frame) feed(analyzer, zeros);
  EXPECT_EQ(states(), (std::vector<nlohmann::json>{listening("first")}));
  feed(analyzer, zeros);
  EXPECT_EQ(states(), (std::vector<nlohmann::json>{listening("first"), mic_silent("first")}));
  for (int frame = 0; frame < 40; ++frame) feed(analyzer, zeros);
  EXPECT_EQ(states().size(), 2u);

  ::testing::internal::CaptureStderr();
  analyzer.device_changed("second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[REV-ADADAZU] input device changed: second\n");
  EXPECT_EQ(states().size(), 3u);
  for (int frame = 1; frame <= 30; ++frame) feed(analyzer, zeros);
  EXPECT_EQ(states(),
            (std::vector<nlohmann::json>{listening("first"), mic_silent("first"),
                                         listening("second"), mic_silent("second")}));
}


// The warning stands while the zeros last: the first frame with sound
// clears it once, and three more seconds of zeros bring it back.
TEST_F(AnalyzerTest, DigitalSilenceIsClearedWhenSoundComesBack) {
  Analyzer analyzer = make("mic");
  const std::vector<float> zeros(1600, 0.0f);
  auto states = [&] { return events.events("state"); };
  for (int frame = 0; frame < 35; ++frame) feed(analyzer, zeros);
  for (int frame = 0; frame < 5; ++frame) feed(analyzer, hum_at(0.001f));
  EXPECT_EQ(states(), (std::vector<nlohmann::json>{listening("mic"), mic_silent("mic"),
                                                   listening("mic")}));
  for (int frame = 0; frame < 29; ++frame) feed(analyzer, zeros);
  EXPECT_EQ(states().size(), 3u);
  feed(analyzer, zeros);
  feed(analyzer, hum_at(0.001f));
  EXPECT_EQ(states(), (std::vector<nlohmann::json>{listening("mic"), mic_silent("mic"),
                                                   listening("mic"), mic_silent("mic"),
                                                   listening("mic")}));
}

TEST_F(AnalyzerTest, QuietRoomIsCalibratedAndLogged) {
  Analyzer analyzer = make();
  EXPECT_EQ(logged_feeding(analyzer, hum_at(0.01f), 17),
            "[REV-ADADAZU] noise floor 0.0100 \u2192 gate 0.0200, vad 0.68\n");
}

// The levels the calibrator learned refer to the gain they were measured
// at: when the gain doubles, the floor learned on a hum doubles with it, and
// with the hum itself staying where it was the floor drifts back down until
// the gate has moved by more than 5 %.
TEST_F(AnalyzerTest, AGainChangeRescalesWhatTheCalibratorLearned) {
  Analyzer analyzer = make();
  const std::vector<float> hum = hum_at(0.005f);
  EXPECT_EQ(logged_feeding(analyzer, hum, 17),
            "[REV-ADADAZU] noise floor 0.0050 \u2192 gate 0.0100, vad 0.61\n");
  bus->store_gain(2.0f);
  EXPECT_EQ(logged_feeding(analyzer, hum, 30),
            "[REV-ADADAZU] noise floor 0.0095 \u2192 gate 0.0190, vad 0.67\n");
}

// Once calibrated, the floor follows only quiet frames outside utterances:
// a loud hum right after a sentence, while the utterance trails, moves
// nothing; the same hum after the utterance has ended does.
TEST_F(AnalyzerTest, TheFloorStandsStillWhileAnUtteranceIsInProgress) {
  Analyzer analyzer = make();
  std::vector<float> speech = testing::fixture("en_report.wav");
  while (!speech.empty() && std::fabs(speech.back()) < 0.02f) speech.pop_back();
  const std::vector<float> hum = hum_at(0.03f);
  ::testing::internal::CaptureStderr();
  for (int frame = 0; frame < 20; ++frame) feed(analyzer, hum_at(0.005f));
  std::vector<DecodeJob> jobs = feed(analyzer, speech);
  int trailing = 0;
  while (trailing < 20 && (jobs.empty() || jobs.back().kind != DecodeKind::kFinal)) {
    jobs = feed(analyzer, hum);
    ++trailing;
  }
  const std::string in_utterance = ::testing::internal::GetCapturedStderr();
  const std::string after = logged_feeding(analyzer, hum, 5);

  ASSERT_NE(in_utterance.find("utterance 1 offset (Silence)"), std::string::npos) << in_utterance;
  EXPECT_GE(trailing, 5) << in_utterance;
  EXPECT_EQ(testing::count(in_utterance, "noise floor"), 1u) << in_utterance;
  EXPECT_GE(testing::count(after, "noise floor"), 1u) << after;
}

// While calibrating every frame's probability feeds the floor estimate, so
// the VAD runs on each; once calibrated, a quiet room below the gate runs it
// on none. A device change calibrates afresh, with the VAD on every frame.
TEST_F(AnalyzerTest, VadRunsOnEveryCalibratingFrameAndOnNoneBelowTheGate) {
  Analyzer analyzer = make();
  const std::vector<float> hum = hum_at(0.001f);
  EXPECT_EQ(logged_feeding(analyzer, hum, 16), "");
  EXPECT_EQ(analyzer.vad_counts().runs, 16u);
  EXPECT_EQ(logged_feeding(analyzer, hum, 1),
            "[REV-ADADAZU] noise floor 0.0010 \u2192 gate 0.0040, vad 0.50\n");
  EXPECT_EQ(analyzer.vad_counts().runs, 17u);
  EXPECT_EQ(logged_feeding(analyzer, hum, 40), "");
  EXPECT_EQ(analyzer.vad_counts().runs, 17u);
  EXPECT_EQ(analyzer.vad_counts().skipped, 40u);
  EXPECT_EQ(events.events("level").size(), 57u);

  ::testing::internal::CaptureStderr();
  analyzer.device_changed("other");
  for (int frame = 0; frame < 16; ++frame) feed(analyzer, hum);
  EXPECT_EQ(analyzer.vad_counts().runs, 33u);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("input device changed"),
            std::string::npos);
  EXPECT_EQ(analyzer.vad_counts().skipped, 40u);
}

// Calibrated on a hum, the gate is exactly twice its RMS, and so is the RMS
// of the hum at twice the amplitude (scaling by 2 is exact): a frame right
// below the gate is spared the VAD, one exactly at it or above runs it.
TEST_F(AnalyzerTest, AFrameAtTheGateRunsTheVad) {
  Analyzer analyzer = make();
  logged_feeding(analyzer, hum_at(0.005f), 17);
  const float gate = 2.0f * frame_rms(hum_at(0.005f));
  ASSERT_EQ(frame_rms(hum_at(0.01f)), gate);
  ASSERT_LT(frame_rms(hum_at(0.00999f)), gate);
  struct Case {
    const char* what;
    std::vector<float> frame;
    bool runs;
  };
  const Case cases[] = {{"just below", hum_at(0.00999f), false},
                        {"at the gate", hum_at(0.01f), true},
                        {"above", hum_at(0.03f), true},
                        {"zeros", std::vector<float>(1600, 0.0f), false}};
  for (const Case& c : cases) {
    const uint64_t runs = analyzer.vad_counts().runs;
    feed(analyzer, c.frame);
    EXPECT_EQ(analyzer.vad_counts().runs, runs + (c.runs ? 1 : 0)) << c.what;
  }
}

// The gate a frame is held against is the one after the gain change it
// comes with: halving the gain halves the gate, and a frame between the new
// gate and the old one runs the VAD.
TEST_F(AnalyzerTest, TheGateOfTheSkipFollowsAGainChange) {
  Analyzer analyzer = make();
  logged_feeding(analyzer, hum_at(0.005f), 17);  // gate 0.01
  feed(analyzer, hum_at(0.007f));
  EXPECT_EQ(analyzer.vad_counts().runs, 17u);
  bus->store_gain(0.5f);  // gate 0.005
  feed(analyzer, hum_at(0.007f));
  EXPECT_EQ(analyzer.vad_counts().runs, 18u);
}

// A final job carries its own copy of its stretch; an interim job holds
// positions only.
TEST_F(AnalyzerTest, DispatchTurnsEventsIntoLinesAndJobs) {
  std::vector<float> timeline(337615);
  for (size_t i = 0; i < timeline.size(); ++i) timeline[i] = static_cast<float>(i % 1000) / 1000;
  bus->push(timeline);
  const auto stretch = [&](uint64_t from, uint64_t to) {
    return std::vector<float>(timeline.begin() + from, timeline.begin() + to);
  };
  Mailbox box;
  ::testing::internal::CaptureStderr();
  Analyzer::dispatch(box, *bus, events.out(), SegOnset{3, 16000});
  EXPECT_FALSE(box.take().has_value());
  Analyzer::dispatch(box, *bus, events.out(), SegInterim{3, 16000, 24015, 4, 5});
  EXPECT_EQ(box.take(), (DecodeJob{16000, 24015, 3, 400, 500, DecodeKind::kInterim}));
  Analyzer::dispatch(box, *bus, events.out(),
                     SegOffset{3, OffsetReason::kMaxLength, 16000, 336000, 190, 200});
  DecodeJob final_job = box.take().value();
  ASSERT_TRUE(final_job.audio);
  EXPECT_EQ(*final_job.audio, stretch(16000, 336000));
  final_job.audio.reset();
  EXPECT_EQ(final_job, (DecodeJob{16000, 336000, 3, 19000, 20000, DecodeKind::kFinal}));
  Analyzer::dispatch(box, *bus, events.out(),
                     SegOffset{4, OffsetReason::kStop, 336000, 337615, 1, 1});
  final_job = box.take().value();
  EXPECT_EQ(final_job.kind, DecodeKind::kFinal);
  EXPECT_EQ(*final_job.audio, stretch(336000, 337615));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[REV-ADADAZU] utterance 3 onset at 1000ms\n"
            "[REV-ADADAZU] utterance 3 offset (MaxLength) 1000ms\u201321000ms\n"
            "[REV-ADADAZU] utterance 4 offset (Stop) 21000ms\u201321100ms\n");
  EXPECT_TRUE(events.events("error").empty());
}

// Finals the mailbox drops to stay within its bound are reported one by
// one, each by utterance, with how far behind decoding is.
TEST_F(AnalyzerTest, FinalsDroppedForTheBoundAreReportedByUtterance) {
  bus->push(std::vector<float>(40 * 16000, 0.01f));
  Mailbox box(MailboxConfig{10 * 16000});  // ten seconds of waiting audio
  const auto offset = [](uint32_t id, uint64_t from_s, uint64_t to_s) {
    return SegOffset{id, OffsetReason::kSilence, from_s * 16000, to_s * 16000, 10, 10};
  };
  ::testing::internal::CaptureStderr();
  Analyzer::dispatch(box, *bus, events.out(), offset(1, 1, 5));    // 4 s waiting
  Analyzer::dispatch(box, *bus, events.out(), offset(2, 7, 11));   // 8 s waiting
  Analyzer::dispatch(box, *bus, events.out(), offset(3, 12, 20));  // would be 16 s: drops 1, then 2
  Analyzer::dispatch(box, *bus, events.out(), offset(4, 25, 27));  // 10 s, the bound: fits
  const std::string err = ::testing::internal::GetCapturedStderr();

  const nlohmann::json dropped1 = {
      {"event", "error"},
      {"code", "decode_failed"},
      {"message",
       "utterance 1 dropped: decoding is 15 s behind, and waiting finals hold at most 10 s "
       "of audio"}};
  nlohmann::json dropped2 = dropped1;
  dropped2["message"] =
      "utterance 2 dropped: decoding is 9 s behind, and waiting finals hold at most 10 s of "
      "audio";
  EXPECT_EQ(events.events("error"), (std::vector<nlohmann::json>{dropped1, dropped2}));
  EXPECT_EQ(testing::count(err, "[REV-ADADAZU] utterance 1 dropped: decoding is 15 s behind"), 1u)
      << err;
  EXPECT_EQ(box.take()->utterance, 3u);
  EXPECT_EQ(box.take()->utterance, 4u);
  EXPECT_FALSE(box.take());
}

// A spoken sentence between stretches of silence: interim jobs while it
// goes on, one final job once the silence has lasted, all within the
// sentence's stretch of the timeline.
TEST_F(AnalyzerTest, SentenceBecomesInterimJobsAndOneFinal) {
  Analyzer analyzer = make();
  const std::vector<float> speech = testing::fixture("en_report.wav");
  ::testing::internal::CaptureStderr();
  std::vector<DecodeJob> jobs = feed(analyzer, std::vector<float>(32000, 0.0f));
  EXPECT_TRUE(jobs.empty());
  for (const auto& j : feed(analyzer, speech)) jobs.push_back(j);
  for (const auto& j : feed(analyzer, std::vector<float>(16000, 0.0f))) jobs.push_back(j);
  analyzer.flush();
  EXPECT_FALSE(mailbox->take().has_value());  // the utterance had already ended
  const std::string err = ::testing::internal::GetCapturedStderr();

  ASSERT_GE(jobs.size(), 2u) << err;
  const DecodeJob& last = jobs.back();
  EXPECT_EQ(last.kind, DecodeKind::kFinal);
  EXPECT_EQ(last.utterance, 1u);
  EXPECT_GE(last.start, 32000u - 4800u);
  EXPECT_LE(last.end, 32000u + speech.size() + 3200u);
  EXPECT_LE(last.voiced_ms, last.total_ms);
  EXPECT_EQ(last.total_ms % 100, 0u);
  for (size_t i = 0; i + 1 < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].kind, DecodeKind::kInterim);
    EXPECT_EQ(jobs[i].start, last.start);
    // Interims go on through the hangover: up to 600 ms after the first
    // silent frame (100 ms after the last speech), while the final ends
    // 200 ms after the last speech.
    EXPECT_LE(jobs[i].end, last.end + 500 * 16);
    if (i > 0) {
      EXPECT_GT(jobs[i].end, jobs[i - 1].end);
    }
  }
  EXPECT_NE(err.find("utterance 1 onset at " + std::to_string(last.start / 16) + "ms\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("utterance 1 offset (Silence) " + std::to_string(last.start / 16) +
                     "ms\u2013" + std::to_string(last.end / 16) + "ms\n"),
            std::string::npos)
      << err;
}

// With early finals on: a pause inside the sentence, past the tail but
// short of the hangover, posts one early final job for the span so far;
// speech going on withdraws it (interim jobs of the utterance come in
// again), and the silence at the end posts one more early job, with the
// span of the final job that follows.
TEST_F(AnalyzerTest, EarlyFinalJobsForEachSettledSpan) {
  Analyzer analyzer(events.out(), bus, mailbox, load_vad(), "mic", /*early_finals=*/true);
  std::vector<float> speech = testing::fixture("en_report.wav");
  // The quietest 50 ms in the middle third takes a 450 ms pause.
  size_t at = speech.size() / 2;
  float quietest = 1e30f;
  for (size_t from = speech.size() / 3; from + 800 < 2 * speech.size() / 3; from += 400) {
    float energy = 0.0f;
    for (size_t i = from; i < from + 800; ++i) energy += speech[i] * speech[i];
    if (energy < quietest) quietest = energy, at = from + 400;
  }
  speech.insert(speech.begin() + static_cast<std::ptrdiff_t>(at), 7200, 0.0f);
  ::testing::internal::CaptureStderr();
  std::vector<DecodeJob> jobs = feed(analyzer, std::vector<float>(32000, 0.0f));
  for (const auto& j : feed(analyzer, speech)) jobs.push_back(j);
  for (const auto& j : feed(analyzer, std::vector<float>(16000, 0.0f))) jobs.push_back(j);
  const std::string err = ::testing::internal::GetCapturedStderr();

  std::vector<size_t> early;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].early) early.push_back(i);
  }
  ASSERT_EQ(early.size(), 2u) << err;
  const DecodeJob& last = jobs.back();
  ASSERT_EQ(last.kind, DecodeKind::kFinal);
  ASSERT_FALSE(last.early);
  EXPECT_EQ(std::count_if(jobs.begin(), jobs.end(),
                          [](const DecodeJob& j) {
                            return j.kind == DecodeKind::kFinal && !j.early;
                          }),
            1);
  const DecodeJob& paused = jobs[early[0]];
  EXPECT_EQ(paused.kind, DecodeKind::kFinal);
  EXPECT_EQ(paused.start, last.start);
  EXPECT_LT(paused.end, 32000u + at + 7200u);
  // Speech went on: interims of the utterance come in again.
  EXPECT_TRUE(std::any_of(jobs.begin() + static_cast<std::ptrdiff_t>(early[0]) + 1,
                          jobs.begin() + static_cast<std::ptrdiff_t>(early[1]),
                          [](const DecodeJob& j) { return j.kind == DecodeKind::kInterim; }));
  const DecodeJob& settled = jobs[early[1]];
  EXPECT_EQ(settled.start, last.start);
  EXPECT_EQ(settled.end, last.end);
  EXPECT_EQ(settled.voiced_ms, last.voiced_ms);
  EXPECT_LT(settled.total_ms, last.total_ms);  // the hangover's frames come after it
}

// Stopping inside an utterance closes it at the head with reason Stop.
TEST_F(AnalyzerTest, FlushClosesAnUtteranceInProgress) {
  Analyzer analyzer = make();
  std::vector<float> speech = testing::fixture("en_report.wav");
  speech.resize(24000);  // cut mid-sentence
  feed(analyzer, std::vector<float>(32000, 0.0f));
  feed(analyzer, speech);
  ::testing::internal::CaptureStderr();
  analyzer.flush();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto job = mailbox->take();
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(job->kind, DecodeKind::kFinal);
  EXPECT_LE(job->end, 32000u + 24000u);
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(utterance 1 offset \(Stop\) \d+ms)"))) << err;
}

}  // namespace
}  // namespace rev
