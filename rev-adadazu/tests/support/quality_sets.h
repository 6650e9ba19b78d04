// The speech sets of the real-model measurements, as
// bench/quality/make_sets.py writes them (scripts/test makes them in
// third_party/quality-sets/): per set and noise condition one long session
// WAV with the times of its sentences, and each sentence cut out of it.
//
//   auto sets = rev::testing::load_quality_sets();
//   if (!sets) GTEST_SKIP() << sets.error();
//   const QualitySession* s = sets->find("en-ljspeech", "snr10");
#ifndef REV_TESTS_SUPPORT_QUALITY_SETS_H_
#define REV_TESTS_SUPPORT_QUALITY_SETS_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace rev::testing {

// One sentence of a session: its reference text and where it lies.
struct QualityUtterance {
  std::string id;     // "en01", "ko17", ...
  std::string lang;   // "en" or "ko"
  std::string voice;  // "ljspeech", "john", "espeak"
  std::string text;   // reference text (the brand written "TOVI")
  std::vector<std::string> tags;  // "brand", "thanks", "number", "date", "name", "fixed:WORD"
  uint64_t start_sample = 0;      // in the session WAV, 16 kHz; the sentence's WAV
  uint64_t end_sample = 0;        // with its ~0.2 s of lead and tail
  double start_s = 0;
  double end_s = 0;
  std::string wav;  // absolute path of the sentence alone (same noise)
  bool synthetic_floor = false;  // formant-synthesised (espeak-ng): a floor, not a fair measure

  // True when the sentence carries `tag`.
  bool has_tag(std::string_view tag) const { return std::ranges::find(tags, tag) != tags.end(); }
};

// One session: a set under one noise condition.
struct QualitySession {
  std::string set;    // "en-ljspeech", "en-john", "ko-espeak", "mixed"
  std::string noise;  // "clean", "snr20", "snr10"
  std::string lang;   // "en", "ko" or "mixed"
  std::optional<double> snr_db;          // absent for "clean"
  std::vector<std::string> languages;    // the session's allowed languages, fallback first
  std::vector<std::string> fixed_words;  // the session's fixed words
  int sample_rate = 16000;
  double duration_s = 0;
  std::string wav;  // absolute path of the session WAV
  std::vector<QualityUtterance> utterances;  // in the order spoken
};

struct QualitySets {
  std::string dir;
  std::vector<QualitySession> sessions;

  // The session of `set` under `noise`, or nullptr.
  const QualitySession* find(std::string_view set, std::string_view noise) const {
    for (const QualitySession& s : sessions) {
      if (s.set == set && s.noise == noise) return &s;
    }
    return nullptr;
  }
};

// The sets' folder: $REV_QUALITY_SETS when set, else the build's
// REV_QUALITY_SETS (third_party/quality-sets of the source tree).
inline std::string quality_sets_dir() {
  if (const char* env = std::getenv("REV_QUALITY_SETS"); env != nullptr && *env != '\0') return env;
#ifdef REV_QUALITY_SETS
  return REV_QUALITY_SETS;
#else
  return "";
#endif
}

// Reads the manifest and every session's JSON of `dir`. The error is a
// sentence saying what is missing and how to make it, fit for GTEST_SKIP.
inline std::expected<QualitySets, std::string> load_quality_sets(const std::string& dir = quality_sets_dir()) {
  const std::string remedy = " (python3 bench/quality/make_sets.py " + (dir.empty() ? "DIR" : dir) +
                             " makes the speech sets; scripts/test runs it)";
  if (dir.empty()) return std::unexpected("no speech-set folder configured" + remedy);
  auto read_json = [](const std::string& path) -> std::optional<nlohmann::json> {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  };
  const std::optional<nlohmann::json> manifest = read_json(dir + "/manifest.json");
  if (!manifest) return std::unexpected("no readable " + dir + "/manifest.json" + remedy);
  QualitySets sets{.dir = dir, .sessions = {}};
  try {
    for (const nlohmann::json& set : manifest->at("sets")) {
      for (const nlohmann::json& entry : set.at("sessions")) {
        const std::string json_path = dir + "/" + entry.at("json").get<std::string>();
        const std::optional<nlohmann::json> j = read_json(json_path);
        if (!j) return std::unexpected("no readable " + json_path + remedy);
        QualitySession s;
        s.set = j->at("set").get<std::string>();
        s.noise = j->at("noise").get<std::string>();
        s.lang = j->at("lang").get<std::string>();
        if (!j->at("snr_db").is_null()) s.snr_db = j->at("snr_db").get<double>();
        s.languages = j->at("languages").get<std::vector<std::string>>();
        s.fixed_words = j->at("fixed_words").get<std::vector<std::string>>();
        s.sample_rate = j->at("sample_rate").get<int>();
        s.duration_s = j->at("duration_s").get<double>();
        s.wav = dir + "/" + entry.at("wav").get<std::string>();
        for (const nlohmann::json& u : j->at("utterances")) {
          QualityUtterance q;
          q.id = u.at("id").get<std::string>();
          q.lang = u.at("lang").get<std::string>();
          q.voice = u.at("voice").get<std::string>();
          q.text = u.at("text").get<std::string>();
          q.tags = u.at("tags").get<std::vector<std::string>>();
          q.start_sample = u.at("start_sample").get<uint64_t>();
          q.end_sample = u.at("end_sample").get<uint64_t>();
          q.start_s = u.at("start_s").get<double>();
          q.end_s = u.at("end_s").get<double>();
          q.synthetic_floor = u.value("synthetic_floor", false);
          for (const nlohmann::json& sentence : entry.at("sentences")) {
            if (sentence.at("id") == q.id) q.wav = dir + "/" + sentence.at("wav").get<std::string>();
          }
          s.utterances.push_back(std::move(q));
        }
        sets.sessions.push_back(std::move(s));
      }
    }
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected("malformed speech sets in " + dir + ": " + e.what() + remedy);
  }
  if (sets.sessions.empty()) return std::unexpected("no sessions in " + dir + "/manifest.json" + remedy);
  return sets;
}

// The format of a PCM WAV file as its header tells it.
struct WavFormat {
  int channels = 0;
  int sample_rate = 0;
  int bits = 0;
  uint64_t frames = 0;
};

// Reads the RIFF header of `path`; nullopt when it is not a PCM WAV file.
inline std::optional<WavFormat> read_wav_format(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char riff[12];
  if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  WavFormat f;
  bool have_fmt = false;
  for (char chunk[8]; in.read(chunk, 8);) {
    uint32_t size;
    std::memcpy(&size, chunk + 4, 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      char fmt[16];
      if (!in.read(fmt, 16)) return std::nullopt;
      uint16_t format, channels, bits;
      uint32_t rate;
      std::memcpy(&format, fmt, 2);
      std::memcpy(&channels, fmt + 2, 2);
      std::memcpy(&rate, fmt + 4, 4);
      std::memcpy(&bits, fmt + 14, 2);
      if (format != 1) return std::nullopt;
      f = {.channels = channels, .sample_rate = int(rate), .bits = bits, .frames = 0};
      have_fmt = true;
      in.seekg(size - 16 + (size & 1), std::ios::cur);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt || f.channels == 0 || f.bits == 0) return std::nullopt;
      f.frames = size / (uint64_t(f.channels) * uint64_t(f.bits / 8));
      return f;
    } else {
      in.seekg(size + (size & 1), std::ios::cur);
    }
  }
  return std::nullopt;
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_QUALITY_SETS_H_
