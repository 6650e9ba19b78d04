// Word and character error rates of the real models through the WAV run, on
// the opening stretch of each speech set's session, scored by
// bench/quality/score.py (the benchmark's scorer), against bounds a little
// above what they measured, so that a change which makes the pipeline
// mishear more fails here.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process_runner.h"
#include "support/quality_sets.h"
#include "support/final_texts.h"
#include "support/real_models.h"

namespace rev::testing {
namespace {

namespace fs = std::filesystem;

// Seconds of each session the test decodes: whole sentences up to here.
constexpr double kStretchSeconds = 30;

// The 16-bit samples of a PCM WAV file, as raw little-endian bytes.
std::string wav_data(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, size);
    at += 8 + size + (size & 1);
  }
  return {};
}

void write_wav(const std::string& path, const std::string& data) {
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream out(path, std::ios::binary);
  out << "RIFF" << u32(36 + uint32_t(data.size())) << "WAVEfmt " << u32(16) << u16(1) << u16(1) << u32(16000)
      << u32(32000) << u16(2) << u16(16) << "data" << u32(uint32_t(data.size())) << data;
}

// The session's first sentences up to kStretchSeconds, cut into `path`
// half a second after the last one (before the next begins).
std::vector<QualityUtterance> cut_stretch(const QualitySession& s, const std::string& path) {
  std::vector<QualityUtterance> kept;
  for (const QualityUtterance& u : s.utterances) {
    if (u.end_s > kStretchSeconds && !kept.empty()) break;
    kept.push_back(u);
  }
  uint64_t end = kept.back().end_sample + 8000;
  if (kept.size() < s.utterances.size()) end = std::min(end, s.utterances[kept.size()].start_sample);
  write_wav(path, wav_data(s.wav).substr(0, end * 2));
  return kept;
}

// Edits and reference length per language ("en" words, "ko" characters).
struct Rates {
  double en = NAN;
  double ko = NAN;
};

std::expected<Rates, std::string> score(const std::vector<QualityUtterance>& reference,
                                        const std::string& hypothesis, const std::string& python) {
  nlohmann::json input = {{"hypothesis", hypothesis}, {"utterances", nlohmann::json::array()}};
  for (const QualityUtterance& u : reference) input["utterances"].push_back({{"text", u.text}, {"lang", u.lang}});
  const auto run = run_process(
      {.program = python,
       .args = {std::string(REV_TEST_DATA_DIR) + "/../../../bench/quality/score.py", "--json"}},
      input.dump(), Ms(60000));
  if (!run) return std::unexpected(run.error());
  const nlohmann::json out = nlohmann::json::parse(run->out, nullptr, false);
  if (run->status != ExitStatus{0, {}} || !out.is_object()) return std::unexpected("score.py: " + run->err);
  Rates rates;
  auto rate = [&](const char* lang) {
    const double length = out[lang]["length"].get<double>();
    return length == 0 ? NAN : out[lang]["edits"].get<double>() / length;
  };
  rates.en = rate("en");
  rates.ko = rate("ko");
  return rates;
}

// A bound of NAN: the set has no such language.
struct Bound {
  const char* model;  // part of the model's name in the status file
  const char* set;
  double wer;  // English words
  double cer;  // Korean characters
};

// Fast mode, clean sessions, the first 30 s of each (5 sentences: about 46
// English words, 83 Korean characters; the mixed one 20 words and 56
// characters). Measured with the converted checkpoints, WER / CER:
//   tiny: en-ljspeech 0.043, en-john 0.26, ko-espeak 0.92, mixed 0.05 / 0.93
//   base: en-ljspeech 0.065, en-john 0.15, ko-espeak 0.67, mixed 0.15 / 0.80
// The bounds leave room for two or three more misheard words (or four or so
// characters) per stretch. The Korean voice is espeak-ng's, which the models
// hardly understand: its bounds only catch a pipeline that loses sentences.
constexpr Bound kBounds[] = {
    {"whisper-tiny", "en-ljspeech", 0.11, NAN},
    {"whisper-tiny", "en-john", 0.33, NAN},
    {"whisper-tiny", "ko-espeak", NAN, 0.96},
    {"whisper-tiny", "mixed", 0.15, 0.97},
    {"whisper-base", "en-ljspeech", 0.13, NAN},
    {"whisper-base", "en-john", 0.22, NAN},
    {"whisper-base", "ko-espeak", NAN, 0.73},
    {"whisper-base", "mixed", 0.25, 0.86},
};

TEST(RealModelQuality, WavRunErrorRatesStayWithinTheirBounds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The bounds are the release build's figures; a sanitizer build decodes the
  // same text several times slower and adds nothing to what is measured here.
  GTEST_SKIP() << "error rates are measured in the release tree";
#endif
  const RealModels models = read_real_models();
  if (models.ready.empty()) {
    GTEST_SKIP() << "no real models fetched (scripts/fetch-models fetches them where the model hub is "
                    "reachable):" << models.missing;
  }
  const auto sets = load_quality_sets();
  if (!sets) GTEST_SKIP() << sets.error();
  const std::optional<std::string> python = find_program("python3");
  if (!python) GTEST_SKIP() << "python3 is not installed (it runs bench/quality/score.py)";

  const fs::path work = fs::temp_directory_path() / ("rev-quality-" + std::to_string(getpid()));
  fs::create_directories(work);
  for (const Bound& bound : kBounds) {
    const std::optional<RealModel> model = models.find(bound.model);
    if (!model) {
      std::cout << bound.model << " not fetched, so " << bound.set << " not tested\n";
      continue;
    }
    SCOPED_TRACE(model->name + " on " + bound.set);
    const QualitySession* session = sets->find(bound.set, "clean");
    ASSERT_NE(session, nullptr);
    const std::string wav = (work / (std::string(bound.set) + ".wav")).string();
    const std::vector<QualityUtterance> reference = cut_stretch(*session, wav);

    std::string languages, fixed;
    for (const std::string& l : session->languages) languages += (languages.empty() ? "" : ",") + l;
    for (const std::string& w : session->fixed_words) fixed += (fixed.empty() ? "" : ",") + w;
    const auto started = std::chrono::steady_clock::now();
    const auto run = run_process({.program = REV_BINARY,
                                  .args = {"--wav", wav, "--model", model->file, "--vad",
                                           std::string(REV_TEST_DATA_DIR) + "/silero-vad-v6.2.0.ggml.bin",
                                           "--mode", "fast", "--languages", languages, "--fixed", fixed}},
                                 {}, Ms(300000));
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->status, (ExitStatus{0, {}})) << run->err;
    const std::string text = final_texts(run->out);
    const auto rates = score(reference, text, *python);
    ASSERT_TRUE(rates) << rates.error();
    std::cout << model->name << " " << bound.set << " (" << reference.size() << " sentences, "
              << std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - started).count()
              << " ms): WER " << rates->en << " CER " << rates->ko << "\n  " << text << "\n";
    if (!std::isnan(bound.wer)) EXPECT_LE(rates->en, bound.wer) << text;
    if (!std::isnan(bound.cer)) EXPECT_LE(rates->ko, bound.cer) << text;
  }
  fs::remove_all(work);
}

}  // namespace
}  // namespace rev::testing
