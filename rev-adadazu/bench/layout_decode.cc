// Times one model's decodes as a session runs them: load, warm-up, and the
// first interim and final step of the mode's plans (decode_plan) on a 3 s
// and a 10 s utterance cut from the speech fixtures laid end to end (decoded
// in "ko"), or from the given WAV files laid end to end (decoded in LANG), on
// `threads` CPU threads. Prints one line of medians over `runs` runs, and the
// words of the last final decode of each length:
//   load_ms=… warmup_ms=… interim3_ms=… final3_ms=… interim10_ms=… final10_ms=…
//   words3=… words10=…
// For model files of the published layouts (make_layout_model) and real
// models on real speech; used by bench/model_sizes_bench.sh.
//   layout_decode MODEL THREADS [RUNS] [accurate|fast] [LANG WAV...]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/support/engine_test_support.h"
#include "engine/load_models.h"
#include "params/decode_plan.h"

namespace rev {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// `seconds` of 16 kHz speech: the files end to end, repeated as needed.
std::vector<float> speech(double seconds, const std::vector<std::string>& files) {
  std::vector<float> all;
  for (const std::string& file : files) {
    const auto s = testing::read_wav(file);
    all.insert(all.end(), s.begin(), s.end());
  }
  const auto n = static_cast<size_t>(seconds * 16000);
  std::vector<float> out;
  while (out.size() < n) out.insert(out.end(), all.begin(), all.end());
  out.resize(n);
  return out;
}

// Words of a decoded text: runs of bytes between spaces (a Korean word is
// one too).
size_t word_count(std::string_view text) {
  size_t n = 0;
  bool in_word = false;
  for (const char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

int run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: layout_decode MODEL THREADS [RUNS] [accurate|fast]\n");
    return 2;
  }
  const std::string model = argv[1];
  const auto threads = static_cast<uint32_t>(std::atoi(argv[2]));
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const stt::SttMode mode =
      argc > 4 && std::string_view(argv[4]) == "fast" ? stt::SttMode::kFast : stt::SttMode::kAccurate;
  std::string language = "ko";
  std::vector<std::string> files;
  if (argc > 6) {
    language = argv[5];
    files.assign(argv + 6, argv + argc);
  } else {
    for (const char* name : {"ko_meeting.wav", "en_report.wav", "ko_toby.wav", "en_meeting.wav"}) {
      files.push_back(testing::data_path(name));
    }
  }
  testing::quiet_library_logs();

  const auto load_start = Clock::now();
  auto loaded = load_models(model, testing::vad_path(), mode, false, threads);
  if (!loaded) {
    std::fprintf(stderr, "load failed: %s\n", loaded.error().message.c_str());
    return 1;
  }
  const double load_ms = ms_since(load_start);
  Engine& engine = loaded->engine;
  const auto warm = engine.warm_up();
  if (!warm) {
    std::fprintf(stderr, "warm-up failed: %s\n", display(warm.error()).c_str());
    return 1;
  }
  const double warm_ms = std::chrono::duration<double, std::milli>(*warm).count();

  const stt::DecodeStep interim = stt::decode_plan(mode, stt::DecodeKind::kInterim).front();
  const stt::DecodeStep final_step = stt::decode_plan(mode, stt::DecodeKind::kFinal).front();
  std::printf("load_ms=%.0f warmup_ms=%.0f", load_ms, warm_ms);
  std::string words;
  for (double seconds : {3.0, 10.0}) {
    const std::vector<float> samples = speech(seconds, files);
    if (samples.empty()) {
      std::fprintf(stderr, "\nno speech in the files\n");
      return 1;
    }
    for (const auto& [name, step] : {std::pair{"interim", &interim}, std::pair{"final", &final_step}}) {
      std::vector<double> times;
      for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        const auto out = engine.decode(samples, language, "", *step);
        if (!out) {
          std::fprintf(stderr, "\ndecode failed: %s\n", display(out.error()).c_str());
          return 1;
        }
        times.push_back(ms_since(t));
        if (step == &final_step && i == runs - 1) {
          std::fprintf(stderr, "final %.0f s: %s\n", seconds, out->text.c_str());
          words += " words" + std::to_string(static_cast<int>(seconds)) + "=" +
                   std::to_string(word_count(out->text));
        }
      }
      std::printf(" %s%.0f_ms=%.0f", name, seconds, median(times));
      std::fflush(stdout);
    }
  }
  std::printf("%s\n", words.c_str());
  return 0;
}

}  // namespace
}  // namespace rev

int main(int argc, char** argv) { return rev::run(argc, argv); }
