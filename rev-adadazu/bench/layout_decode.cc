// Times one model's decodes as a session runs them: load, warm-up, and the
// first interim and final step of the mode's plans (decode_plan) on a 3 s
// and a 10 s utterance cut from the speech fixtures laid end to end, on
// `threads` CPU threads. Prints one line of medians over `runs` runs:
//   load_ms=… warmup_ms=… interim3_ms=… final3_ms=… interim10_ms=… final10_ms=…
// For model files of the published layouts (make_layout_model); used by
// bench/model_sizes_bench.sh.
//   layout_decode MODEL THREADS [RUNS] [accurate|fast]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/engine_test_support.h"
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

// `seconds` of 16 kHz speech: the fixtures end to end, repeated as needed.
std::vector<float> speech(double seconds) {
  std::vector<float> all;
  for (const char* name : {"ko_meeting.wav", "en_report.wav", "ko_toby.wav", "en_meeting.wav"}) {
    const auto s = test::read_wav(test::data_path(name));
    all.insert(all.end(), s.begin(), s.end());
  }
  const auto n = static_cast<size_t>(seconds * 16000);
  std::vector<float> out;
  while (out.size() < n) out.insert(out.end(), all.begin(), all.end());
  out.resize(n);
  return out;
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
  test::quiet_library_logs();

  const auto load_start = Clock::now();
  auto loaded = load_models(model, test::vad_path(), mode, false, threads);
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
  for (double seconds : {3.0, 10.0}) {
    const std::vector<float> samples = speech(seconds);
    for (const auto& [name, step] : {std::pair{"interim", &interim}, std::pair{"final", &final_step}}) {
      std::vector<double> times;
      for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        const auto out = engine.decode(samples, "ko", "", *step);
        if (!out) {
          std::fprintf(stderr, "\ndecode failed: %s\n", display(out.error()).c_str());
          return 1;
        }
        times.push_back(ms_since(t));
      }
      std::printf(" %s%.0f_ms=%.0f", name, seconds, median(times));
      std::fflush(stdout);
    }
  }
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace rev

int main(int argc, char** argv) { return rev::run(argc, argv); }
