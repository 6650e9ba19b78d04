// What the real models (from scripts/fetch-models) make of audio without
// speech, of the language of short and long utterances, and of the brand and
// fixed words, through the sidecar's --wav. The no-speech set is written by
// bench/quality/make_nospeech.py (scripts/test puts it in
// third_party/quality-sets/); the tests skip without the models or the set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/process_runner.h"
#include "support/real_models.h"

namespace rev::models {
namespace {

namespace fs = std::filesystem;
using rev::testing::ExitStatus;
using rev::testing::Ms;

const std::string kData = REV_TEST_DATA_DIR;

struct WavRun {
  std::vector<nlohmann::json> transcripts;  // every transcript event, in order
  std::string err;
};

// The sidecar's --wav over `wav` with one real model.
WavRun run_wav(const std::string& model, const std::string& wav, const std::string& languages,
               const std::string& fixed = "") {
  std::vector<std::string> args = {"--wav", wav, "--model", model, "--vad",
                                   kData + "/silero-vad-v6.2.0.ggml.bin", "--languages", languages};
  if (!fixed.empty()) {
    args.push_back("--fixed");
    args.push_back(fixed);
  }
  const auto run = rev::testing::run_process({.program = REV_BINARY, .args = args}, {}, Ms(300000));
  WavRun result;
  if (!run) {
    ADD_FAILURE() << run.error();
    return result;
  }
  EXPECT_EQ(run->status, (ExitStatus{0, {}})) << run->err;
  result.err = run->err;
  std::istringstream events(run->out);
  for (std::string line; std::getline(events, line);) {
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "transcript") {
      result.transcripts.push_back(event);
    }
  }
  return result;
}

std::vector<nlohmann::json> finals_of(const WavRun& run) {
  std::vector<nlohmann::json> finals;
  for (const nlohmann::json& t : run.transcripts) {
    if (t.value("isFinal", false) && !t.value("text", "").empty()) finals.push_back(t);
  }
  return finals;
}

// The PCM bytes of a 16-bit WAV file (its "data" chunk).
std::string pcm_of(const fs::path& wav) {
  std::ifstream in(wav, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  return {};
}

// A 16 kHz mono 16-bit WAV file of `pcm`.
void write_wav(const fs::path& path, const std::string& pcm) {
  auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto le16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const auto n = static_cast<uint32_t>(pcm.size());
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << le32(36 + n) << "WAVEfmt " << le32(16) << le16(1) << le16(1) << le32(16000)
      << le32(32000) << le16(2) << le16(16) << "data" << le32(n) << pcm;
}

TEST(RealModelQuality, NoTextOnTheNoSpeechSet) {
  const rev::testing::RealModels models = rev::testing::read_real_models();
  const fs::path set = fs::path(REV_QUALITY_SETS) / "nospeech";
  std::ifstream manifest_file(set / "manifest.json");
  if (!manifest_file.is_open()) {
    GTEST_SKIP() << "no " << (set / "manifest.json")
                 << " (bench/quality/make_nospeech.py third_party/quality-sets writes it)";
  }
  const nlohmann::json manifest = nlohmann::json::parse(manifest_file);
  // The whole set in one run, as a live replay would play it: one model
  // load, and the calibrator and gain meet each sound after the others.
  std::string pcm;
  for (const nlohmann::json& file : manifest["files"]) {
    pcm += pcm_of(set / (file["name"].get<std::string>() + ".wav"));
  }
  ASSERT_GE(pcm.size(), 600u * 16000u * 2u) << "the set holds under 10 minutes";
  const fs::path joined =
      fs::path(::testing::TempDir()) / ("rev-nospeech-set-" + std::to_string(::getpid()) + ".wav");
  write_wav(joined, pcm);

  std::vector<std::pair<std::string, std::future<WavRun>>> runs;
  for (const char* name : {"whisper-tiny", "whisper-base"}) {
    const auto model = models.find(name);
    if (!model) {
      std::cout << name << " not fetched, so not tested:" << models.missing << "\n";
      continue;
    }
    runs.emplace_back(name, std::async(std::launch::async, [file = model->file, &joined] {
                        return run_wav(file, joined.string(), "ko,en");
                      }));
  }
  if (runs.empty()) GTEST_SKIP() << "no real models fetched:" << models.missing;
  for (auto& [name, future] : runs) {
    const WavRun run = future.get();
    for (const nlohmann::json& t : run.transcripts) {
      EXPECT_EQ(t.value("text", ""), "") << name << " wrote text on no speech: " << t.dump();
    }
  }
  fs::remove(joined);
}

// Languages by utterance: Korean over 3.3 s, then the English "See you
// tomorrow." over 1.4 s, which real base finds English at 0.70 after its
// first second and at 0.54 over the whole of it; the final stays English.
TEST(RealModelQuality, LanguageOfShortAndLongUtterances) {
  const rev::testing::RealModels models = rev::testing::read_real_models();
  const auto base = models.find("whisper-base");
  if (!base) GTEST_SKIP() << "whisper-base not fetched:" << models.missing;
  std::vector<std::pair<std::string, std::future<WavRun>>> runs;
  for (const char* languages : {"ko,en", "ko,en,ja"}) {
    runs.emplace_back(languages, std::async(std::launch::async, [file = base->file, languages] {
                        return run_wav(file, kData + "/ko_then_en_8s.wav", languages);
                      }));
  }
  for (auto& [languages, future] : runs) {
    const WavRun run = future.get();
    const std::vector<nlohmann::json> finals = finals_of(run);
    ASSERT_EQ(finals.size(), 2u) << languages << "\n" << run.err;
    EXPECT_EQ(finals[0]["language"], "ko") << languages << " " << finals[0].dump();
    EXPECT_EQ(finals[1]["language"], "en") << languages << " " << finals[1].dump() << "\n" << run.err;
    EXPECT_LT(finals[1]["endMs"].get<int>() - finals[1]["startMs"].get<int>(), 1500);
  }
}

// The brand as real base writes it for a spoken "Tovi" (here "Tovi")
// comes out as TOVI; a sentence with neither brand nor fixed word comes out
// as the model wrote it, with the session's fixed words given.
TEST(RealModelQuality, BrandAndFixedWordsOnRealSpeech) {
  const rev::testing::RealModels models = rev::testing::read_real_models();
  const auto base = models.find("whisper-base");
  if (!base) GTEST_SKIP() << "whisper-base not fetched:" << models.missing;
  const std::string speech = REV_QUALITY_SPEECH;
  if (!fs::exists(speech + "/ljspeech/en42.wav")) GTEST_SKIP() << "no " << speech << "/ljspeech";
  const std::string fixed = "Okafor,Marchetti,김서연,해바라기";
  struct Case {
    std::string wav;
    std::string languages;
    std::string want;
  };
  const Case cases[] = {
      {speech + "/ljspeech/en42.wav", "en", "With TOVI, I can write emails while walking."},
      {speech + "/ljspeech/en06.wav", "en", "Can you ask Maria Marchetti to review the contract?"},
      {speech + "/ljspeech/en01.wav", "ko,en", "Thank you for joining the call today."},
  };
  std::vector<std::future<WavRun>> runs;
  for (const Case& c : cases) {
    runs.push_back(std::async(std::launch::async, [&c, &fixed, file = base->file] {
      return run_wav(file, c.wav, c.languages, fixed);
    }));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const WavRun run = runs[i].get();
    const std::vector<nlohmann::json> finals = finals_of(run);
    ASSERT_EQ(finals.size(), 1u) << cases[i].wav << "\n" << run.err;
    EXPECT_EQ(finals[0]["text"], cases[i].want) << cases[i].wav;
  }
}

}  // namespace
}  // namespace rev::models
