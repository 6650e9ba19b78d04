#include "runtime/decoder.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/dump.h"
#include "runtime_test_support.h"

namespace rev {
namespace {

using stt::DecodeKind;
using stt::SttMode;
using test::BorrowedDecoder;
using test::EventLog;
using test::settings;

constexpr char kReport[] = "Please send me the report by Friday.";
constexpr char kSunflowerRaw[] = "헤바라기를 창가에 두었습니다.";
constexpr char kSunflower[] = "해바라기를 창가에 두었습니다.";

DecodeJob job(uint32_t utterance, uint64_t start, uint64_t end, DecodeKind kind,
              uint32_t voiced_ms = 2600, uint32_t total_ms = 2600) {
  return DecodeJob{start, end, utterance, voiced_ms, total_ms, kind};
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DecoderTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv(kDumpEnv); }

  // Appends a fixture to the bus; returns its stretch.
  std::pair<uint64_t, uint64_t> push(const std::string& name) {
    const std::vector<float> samples = test::fixture(name);
    const uint64_t start = bus->head();
    bus->push(samples);
    return {start, start + samples.size()};
  }

  BorrowedDecoder decoder(SessionConfig config) {
    live = std::make_shared<SharedConfig>(std::move(config));
    return BorrowedDecoder(bus, live, events.out());
  }

  std::shared_ptr<AudioBus> bus = AudioBus::create(AudioBus::kSessionSeconds);
  std::shared_ptr<SharedConfig> live;
  EventLog events;
};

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
  const nlohmann::json want = {{"event", "transcript"}, {"utteranceId", 1}, {"text", kReport},
                               {"isFinal", true},       {"language", "en"}, {"startMs", 0},
                               {"endMs", end / 16}};
  EXPECT_EQ(transcripts[1], want);
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(\[REV-ADADAZU\] utterance 1 Final \d+ms voiced=2600/2600ms: "Please send me the report by Friday\."\n)")))
      << err;
  // One allowed language: never detected.
  EXPECT_EQ(err.find(" language "), std::string::npos) << err;
}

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
  EXPECT_EQ(transcripts[0]["text"], transcripts[1]["text"]);
}

// A final refused as too fast (100 ms voiced for a whole sentence) still
// closes the utterance: with the last interim text when there is one.
TEST_F(DecoderTest, RefusedFinalCarriesTheLastInterimOrNothing) {
  const auto [start, end] = push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}));
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, end, DecodeKind::kInterim));
  d->process(job(1, start, end, DecodeKind::kFinal, 100));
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
  EXPECT_EQ(count(err, "promoting last interim"), 1u) << err;
}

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
  d->process(job(1, start, start + 12800, DecodeKind::kInterim, 800, 800));
  const std::string short_err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  d->process(job(1, start, start + 19200, DecodeKind::kInterim, 1200, 1200));
  d->process(job(1, start, start + 20800, DecodeKind::kInterim, 1300, 1300));
  d->process(job(1, start, end, DecodeKind::kFinal));
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(short_err.find(" language "), std::string::npos) << short_err;
  EXPECT_EQ(count(err, "utterance 1 language "), 2u) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(utterance 1 language \w+ \(\d\.\d\d\) over 1\.2s\n)")))
      << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(utterance 1 language en \(\d\.\d\d\) over 2\.7s\n)")))
      << err;

  const auto transcripts = events.events("transcript");
  ASSERT_FALSE(transcripts.empty());
  const auto& final_event = transcripts.back();
  EXPECT_EQ(final_event["isFinal"], true);
  EXPECT_EQ(final_event["language"], "en");
  EXPECT_EQ(final_event["text"], kReport);
  // The 0.8 s interim, if it was sent at all, went out in the first language.
  for (const auto& t : transcripts) {
    if (t["endMs"] == 800) {
      EXPECT_EQ(t["language"], "ko");
    }
  }
}

TEST_F(DecoderTest, EvictedAudioOnlyLogs) {
  bus->push(std::vector<float>(41 * 16000, 0.0f));
  BorrowedDecoder d = decoder(settings({"ko"}));
  ::testing::internal::CaptureStderr();
  d->process(job(4, 0, 16000, DecodeKind::kFinal));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[REV-ADADAZU] utterance 4 audio evicted: Evicted { oldest: 16000 }\n");
  EXPECT_TRUE(events.events().empty());
}

TEST_F(DecoderTest, UnreadableJobsEndSilently) {
  enum class Fault { kBrokenBus, kBrokenSettings, kEmptyStretch };
  for (Fault fault : {Fault::kBrokenBus, Fault::kBrokenSettings, Fault::kEmptyStretch}) {
    SCOPED_TRACE(static_cast<int>(fault));
    bus = AudioBus::create(AudioBus::kSessionSeconds);
    const auto [start, end] = push("en_report.wav");
    BorrowedDecoder d = decoder(settings({"en"}));
    DecodeJob j = job(1, start, end, DecodeKind::kFinal);
    switch (fault) {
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
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(DecoderTest, EventTimesAreWholeMillisecondsRoundedDown) {
  push("en_report.wav");
  BorrowedDecoder d = decoder(settings({"en"}));
  d->process(job(1, 16, 32015, DecodeKind::kFinal));
  const auto transcripts = events.events("transcript");
  ASSERT_EQ(transcripts.size(), 1u);
  EXPECT_EQ(transcripts[0]["startMs"], 1);
  EXPECT_EQ(transcripts[0]["endMs"], 2000);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// The dump shows the text as the checks accepted it; the event carries the
// fixed word restored. Interim decodes leave no dump.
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
  const std::vector<float> samples = test::fixture("ko_sunflower_mislabelled.wav");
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
