// Decoding slower than speech, on the real model. The analyser is fed as
// fast as it goes, and the fed audio is the session's clock: every
// recognition run takes a set time of it (tests/support/scripted_whisper.h),
// so the decoder falls as far behind the 40-second bus on any machine. The
// session's own pieces run as a session runs them: the analyser (here on
// the test thread), the mailbox, the decode thread and the stop sequence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "mailbox/decode_thread.h"
#include "mailbox/mailbox.h"
#include "mailbox/mailbox_producer.h"
#include "runtime/analyzer.h"
#include "runtime/decoder.h"
#include "support/runtime_test_support.h"
#include "support/scripted_whisper.h"

namespace rev {
namespace {

using nlohmann::json;
using testing::BorrowedDecoder;
using testing::EventLog;

// What the decode thread saw of each final job as it took it.
struct Taken {
  uint64_t end = 0;
  bool audio_gone = false;  // its stretch had left the bus
  uint64_t behind = 0;      // bus head minus the job's end, in samples
};

struct TakenLog {
  std::mutex mutex;
  std::vector<Taken> finals;
};

// The session's decoder, noting how far behind each final job is taken.
class BehindRecorder : public JobProcessor {
 public:
  BehindRecorder(std::shared_ptr<AudioBus> bus, std::shared_ptr<SharedConfig> config, Out out,
                 std::shared_ptr<TakenLog> log)
      : bus_(bus), decoder_(bus, std::move(config), std::move(out)), log_(std::move(log)) {}

  void process(const DecodeJob& job) override {
    if (job.kind == stt::DecodeKind::kFinal && !job.early) {
      Taken t;
      t.end = job.end;
      {
        AudioBus::Guard guard = bus_->lock();
        t.audio_gone = job.start < guard.ring()->oldest();
        t.behind = guard.ring()->written() - job.end;
      }
      std::lock_guard lock(log_->mutex);
      log_->finals.push_back(t);
    }
    decoder_->process(job);
  }

 private:
  std::shared_ptr<AudioBus> bus_;
  BorrowedDecoder decoder_;
  std::shared_ptr<TakenLog> log_;
};

// An offset as the analyser logs it.
struct Span {
  uint32_t utterance;
  uint64_t start_ms;
  uint64_t end_ms;
  bool operator==(const Span&) const = default;
};

std::vector<Span> logged_offsets(const std::string& err) {
  std::vector<Span> spans;
  const std::regex offset(R"(utterance (\d+) offset \(\w+\) (\d+)ms)"
                          "\u2013"
                          R"((\d+)ms)");
  for (std::sregex_iterator it(err.begin(), err.end(), offset), end; it != end; ++it) {
    spans.push_back(Span{static_cast<uint32_t>(std::stoul((*it)[1])), std::stoull((*it)[2]),
                         std::stoull((*it)[3])});
  }
  return spans;
}

struct Outcome {
  std::vector<json> events;  // all events, the stop's marker last
  std::string err;
  std::vector<Taken> finals_taken;
};

// Plays `input` into a session's analyser frame by frame as fast as it
// goes, every recognition run taking `run_seconds` of the fed audio (none
// once it is all fed), then stops
// the session while the backlog waits: the stop flag, the analyser's
// flush, the decode thread joined, and then a marker event where the
// session sends its idle state.
Outcome run_behind(const std::vector<float>& input, MailboxConfig mailbox_config,
                   uint64_t run_seconds) {
  testing::ScriptedWhisper script;
  EventLog events;
  auto bus = AudioBus::create(AudioBus::kSessionSeconds);
  auto fed = std::make_shared<std::atomic<bool>>(false);
  testing::script_decode_wait([bus, fed, run = run_seconds * AudioBus::kSampleRate] {
    const uint64_t until = bus->head() + run;
    while (!fed->load() && bus->head() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto mailbox = std::make_shared<Mailbox>(mailbox_config);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto live = std::make_shared<SharedConfig>(testing::settings({"ko"}));
  auto taken = std::make_shared<TakenLog>();
  testing::shared_models().engine.set_abort_flag(mailbox->abort_flag());
  const DecoderConfig decoder_config;
  Analyzer analyzer(events.out(), bus, mailbox, testing::load_vad(), "mic",
                    decoder_config.early_final);

  ::testing::internal::CaptureStderr();
  MailboxProducer producer(mailbox);
  std::thread decode = spawn_decode_thread(
      std::make_unique<BehindRecorder>(bus, live, events.out(), taken), mailbox, stop);
  for (size_t at = 0; at < input.size(); at += Analyzer::kFrameSamples) {
    const size_t n = std::min<size_t>(Analyzer::kFrameSamples, input.size() - at);
    bus->push(std::span<const float>(input).subspan(at, n));
    analyzer.tick();
  }
  fed->store(true);
  stop->store(true);
  mailbox->wake_all();
  analyzer.flush();
  mailbox->wake_all();
  producer.close();
  decode.join();
  events.out().send(stt::Event{stt::StateEvent{stt::SidecarState::kIdle, {}, {}, {}}});
  testing::shared_models().engine.set_abort_flag(nullptr);

  Outcome r;
  r.err = ::testing::internal::GetCapturedStderr();
  r.events = events.events();
  std::lock_guard lock(taken->mutex);
  r.finals_taken = taken->finals;
  return r;
}

// The final texts the test model gives for a fixture.
std::vector<std::string> expected_finals(const std::string& name) {
  std::ifstream in(testing::data_path("fixtures.json"));
  for (const json& entry : json::parse(in)) {
    if (entry["file"] == name) return entry["expected_segments"];
  }
  ADD_FAILURE() << "no fixture " << name;
  return {};
}

void append(std::vector<float>& input, const std::vector<float>& piece) {
  input.insert(input.end(), piece.begin(), piece.end());
}
void append_silence(std::vector<float>& input, double seconds) {
  input.resize(input.size() + static_cast<size_t>(seconds * 16000), 0.0f);
}

// Rounds of three Korean utterances with short pauses, `rounds` times, and
// the texts they give; the last utterance is cut off by the stop.
struct Speech {
  std::vector<float> input;
  std::vector<std::string> texts;  // of every utterance but the cut one
};

Speech dictation(int rounds) {
  Speech s;
  append_silence(s.input, 2);
  for (int round = 0; round < rounds; ++round) {
    for (const char* name : {"ko_meeting.wav", "ko_two_utterances.wav"}) {
      append(s.input, testing::fixture(name));
      append_silence(s.input, 1.5);
      for (const std::string& t : expected_finals(name)) s.texts.push_back(t);
    }
  }
  // Into the next utterance, and stopped while it is spoken.
  const std::vector<float> next = testing::fixture("ko_meeting.wav");
  s.input.insert(s.input.end(), next.begin(), next.begin() + next.size() / 2);
  return s;
}

bool is_final(const json& e) { return e["event"] == "transcript" && e["isFinal"] == true; }

// Far more than the bus's 40 s behind: every utterance still gets its
// final, in order, with the span the analyser gave it and the text its
// audio holds; the stop in the middle of the backlog sends all of them,
// the cut utterance's too, before the idle state.
TEST(Backlog, FarBehindTheBusEveryUtteranceGetsItsFinalBeforeTheStopEnds) {
  const Speech speech = dictation(5);
  // At most five runs while 82 s are spoken: the sixth final waits for
  // the end, 50 s after its utterance.
  const Outcome r = run_behind(speech.input, MailboxConfig{}, 15);

  uint64_t most_behind = 0;
  size_t audio_gone = 0;
  for (const Taken& t : r.finals_taken) {
    most_behind = std::max(most_behind, t.behind);
    audio_gone += t.audio_gone;
  }
  EXPECT_GT(most_behind, 40u * 16000) << "the decoder never fell 40 s behind";
  EXPECT_GT(audio_gone, 0u) << "no final waited past its audio's time on the bus";

  const std::vector<Span> offsets = logged_offsets(r.err);
  ASSERT_EQ(offsets.size(), speech.texts.size() + 1) << r.err;
  std::vector<Span> final_spans;
  std::vector<std::string> texts;
  for (const json& e : r.events) {
    if (!is_final(e)) continue;
    final_spans.push_back(Span{e["utteranceId"], e["startMs"], e["endMs"]});
    texts.push_back(e["text"]);
  }
  EXPECT_EQ(final_spans, offsets) << r.err;
  texts.pop_back();  // the cut utterance's
  EXPECT_EQ(texts, speech.texts) << r.err;
  EXPECT_NE(r.err.find("offset (Stop)"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("evicted"), std::string::npos) << r.err;
  for (const json& e : r.events) EXPECT_NE(e["event"], "error") << e;
  EXPECT_EQ(r.events.back()["state"], "idle");
}

// With a small bound on the waiting audio, the oldest finals are dropped
// as the backlog grows, each with an error event naming it; every
// utterance ends with exactly one of a final and such an error.
TEST(Backlog, TheBoundDropsTheOldestFinalsEachWithAnErrorNamingIt) {
  const Speech speech = dictation(3);
  const Outcome r = run_behind(speech.input, MailboxConfig{12 * 16000}, 15);

  const std::vector<Span> offsets = logged_offsets(r.err);
  ASSERT_EQ(offsets.size(), speech.texts.size() + 1) << r.err;
  std::map<uint32_t, int> closed;  // events closing each utterance
  std::vector<uint32_t> dropped;
  const std::regex named(
      R"(utterance (\d+) dropped: decoding is \d+ s behind, and waiting finals hold at most 12 s of audio)");
  for (const json& e : r.events) {
    if (is_final(e)) ++closed[e["utteranceId"]];
    if (e["event"] != "error") continue;
    EXPECT_EQ(e["code"], "decode_failed");
    std::smatch m;
    const std::string message = e["message"];
    ASSERT_TRUE(std::regex_match(message, m, named)) << message;
    dropped.push_back(std::stoul(m[1]));
    ++closed[dropped.back()];
  }
  ASSERT_FALSE(dropped.empty()) << r.err;
  EXPECT_TRUE(std::is_sorted(dropped.begin(), dropped.end()));
  for (const Span& s : offsets) EXPECT_EQ(closed[s.utterance], 1) << "utterance " << s.utterance;
  EXPECT_EQ(closed.size(), offsets.size());
  // The newest utterances are never the ones dropped.
  EXPECT_LT(dropped.back(), offsets.back().utterance);
  EXPECT_EQ(r.events.back()["state"], "idle");
}

}  // namespace
}  // namespace rev
