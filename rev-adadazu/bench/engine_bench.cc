// Times Engine::decode of a 3.4 s utterance with the fast final step against
// the same recognition run through the library directly (whisper_full with
// identical context and run parameters), to show the engine's overhead. The
// third benchmark times only the engine's own work around the library run
// (parameters, text cut, read-back of text, probabilities and no-speech).
// The load benchmarks set load_models (both models, with their file checks)
// against the library loading the same two files by path, and time the two
// file checks alone.
// BM_LoadAndWarmUp times load_models and Engine::warm_up together, as a live
// start runs them before it opens the microphone (argument: 0 fast mode,
// 1 accurate).
// BM_FixtureDecode decodes each speech fixture once per iteration with the
// fast final step, on the CPU (argument 0) and on GPU 0 (argument 1; skipped
// without a GPU), each with its own thread rule; "x_realtime" is seconds of
// audio per second of decoding. On a machine without a GPU,
// GGML_VK_VISIBLE_DEVICES=0 offers Mesa's software Vulkan device (lavapipe),
// which only shows that the path runs: it is far slower than the CPU path.
// BM_PromptDecode decodes the utterance with a prompt prepared once, as the
// decoder does per change of the settings: none (argument 0), three terms
// (1), the last 1.5 kB of meeting notes (2, already more tokens than the
// model takes) and the whole 100 kB of them (3), which should cost what 2
// costs (the same tokens reach the model); argument 4 is the
// old way for the 100 kB prompt, its text handed to the library, which
// tokenises all of it on every run (few iterations: it is slow).
// BM_PreparePrompt times preparing the 100 kB prompt once.
// Compare the minima (or medians) of a run with the flags
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <whisper.h>

#include "../tests/support/engine_test_support.h"
#include "engine/until_nul.h"
#include "engine/gpu_device.h"
#include "engine/library_params.h"
#include "engine/load_models.h"
#include "engine/run_result.h"
#include "model_check/checked_model.h"
#include "params/decode_plan.h"

namespace rev {
namespace {

constexpr char kFixture[] = "ko_toby.wav";
constexpr char kLanguage[] = "ko";

struct Setup {
  LoadedModels& models = testing::shared_models();
  whisper_context* direct = nullptr;  // with its default state, for whisper_full
  whisper_state* read_state = nullptr;  // holds one finished run for the read-back
  std::vector<float> samples = testing::read_wav(testing::data_path(kFixture));
  stt::DecodeStep step = stt::decode_plan(stt::SttMode::kFast, stt::DecodeKind::kFinal).front();
  uint32_t threads = models.engine.n_threads();

  Setup() {
    direct =
        whisper_init_from_file_with_params(testing::model_path().c_str(), context_params_for(false));
    if (direct == nullptr) {
      std::fprintf(stderr, "direct model load failed\n");
      std::exit(1);
    }
    read_state = whisper_init_state(direct);
    const whisper_full_params params =
        full_params_for(step, threads, false, samples.size(), kLanguage, "");
    if (read_state == nullptr || whisper_full_with_state(direct, read_state, params, samples.data(),
                                                         static_cast<int>(samples.size())) != 0) {
      std::fprintf(stderr, "direct run failed\n");
      std::exit(1);
    }
  }
  ~Setup() {
    whisper_free_state(read_state);
    whisper_free(direct);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_EngineDecode(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    auto out = s.models.engine.decode(s.samples, kLanguage, "", s.step);
    if (!out) {
      state.SkipWithError(display(out.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(out->text.data());
  }
  state.counters["threads"] = s.threads;
}

void BM_WhisperFullDirect(benchmark::State& state) {
  Setup& s = setup();
  const whisper_full_params params =
      full_params_for(s.step, s.threads, false, s.samples.size(), kLanguage, "");
  for (auto _ : state) {
    const int rc =
        whisper_full(s.direct, params, s.samples.data(), static_cast<int>(s.samples.size()));
    if (rc != 0) {
      state.SkipWithError(("whisper_full returned " + std::to_string(rc)).c_str());
      break;
    }
    benchmark::DoNotOptimize(whisper_full_n_segments(s.direct));
  }
  state.counters["threads"] = s.threads;
}

void BM_EngineOwnWork(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    const std::string language = until_nul(kLanguage);
    const std::string prompt = until_nul("");
    const whisper_full_params params = full_params_for(s.step, s.threads, false, s.samples.size(),
                                                       language.c_str(), prompt.c_str());
    benchmark::DoNotOptimize(params);
    DecodeOutput out = read_back(s.direct, s.read_state);
    benchmark::DoNotOptimize(out.text.data());
  }
}

// Meeting notes of about `bytes` bytes.
std::string prompt_notes(size_t bytes) {
  static const char* const kWords[] = {"회의록", "예산안", "결산", "일정", "참석자", "보고서",
                                       "agenda", "minutes", "Friday", "내일", "오후", "3"};
  std::string out;
  for (uint32_t i = 0; out.size() < bytes; ++i) {
    out += kWords[(i * 7 + i / 5) % std::size(kWords)];
    out += i % 9 == 8 ? ", " : " ";
  }
  return out;
}

// The prompt of BM_PromptDecode's argument, and whether the library gets
// its text (the old way) rather than tokens prepared once.
std::pair<std::string, bool> bench_prompt(int64_t which) {
  switch (which) {
    case 1: return {"회의록, 예산안, 결산", false};
    case 2: {
      // The 100 kB prompt's last words, from a word start.
      const std::string notes = prompt_notes(100000);
      return {notes.substr(notes.rfind(' ', notes.size() - 1500) + 1), false};
    }
    case 3: return {prompt_notes(100000), false};
    case 4: return {prompt_notes(100000), true};
    default: return {"", false};
  }
}

void BM_PromptDecode(benchmark::State& state) {
  Setup& s = setup();
  const auto [text, by_library] = bench_prompt(state.range(0));
  const PromptTokens prompt = s.models.engine.prepare_prompt(text);
  const whisper_full_params by_text =
      full_params_for(s.step, s.threads, false, s.samples.size(), kLanguage, text.c_str());
  size_t text_out = 0;
  for (auto _ : state) {
    if (by_library) {
      const int rc = whisper_full(s.direct, by_text, s.samples.data(), static_cast<int>(s.samples.size()));
      if (rc != 0) {
        state.SkipWithError(("whisper_full returned " + std::to_string(rc)).c_str());
        break;
      }
      continue;
    }
    auto out = s.models.engine.decode(s.samples, kLanguage, prompt, s.step);
    if (!out) {
      state.SkipWithError(display(out.error()).c_str());
      break;
    }
    text_out = out->text.size();
    benchmark::DoNotOptimize(out->text.data());
  }
  state.counters["prompt_bytes"] = static_cast<double>(text.size());
  state.counters["prompt_tokens"] = static_cast<double>(prompt.tokens.size());
  state.counters["text_bytes"] = static_cast<double>(text_out);
}

void BM_PreparePrompt(benchmark::State& state) {
  Setup& s = setup();
  const std::string text = prompt_notes(100000);
  for (auto _ : state) {
    PromptTokens prompt = s.models.engine.prepare_prompt(text);
    benchmark::DoNotOptimize(prompt.tokens.data());
  }
}

void BM_LoadModels(benchmark::State& state) {
  testing::quiet_library_logs();
  for (auto _ : state) {
    auto loaded = load_models(testing::model_path(), testing::vad_path(), stt::SttMode::kFast, false, 1);
    if (!loaded) state.SkipWithError("load failed");
  }
}

void BM_LibraryLoadByPath(benchmark::State& state) {
  testing::quiet_library_logs();
  for (auto _ : state) {
    whisper_context* ctx = whisper_init_from_file_with_params_no_state(
        testing::model_path().c_str(), context_params_for(false));
    whisper_state* st = ctx != nullptr ? whisper_init_state(ctx) : nullptr;
    whisper_vad_context* vad =
        whisper_vad_init_from_file_with_params(testing::vad_path().c_str(), vad_context_params());
    if (st == nullptr || vad == nullptr) state.SkipWithError("load failed");
    whisper_vad_free(vad);
    whisper_free_state(st);
    whisper_free(ctx);
  }
}

void BM_ModelFileChecks(benchmark::State& state) {
  testing::quiet_library_logs();
  for (auto _ : state) {
    auto model = open_checked(testing::model_path(), ModelKind::kWhisper);
    auto vad = open_checked(testing::vad_path(), ModelKind::kVad);
    if (!model || !vad) state.SkipWithError("check failed");
  }
}

void BM_LoadAndWarmUp(benchmark::State& state) {
  testing::quiet_library_logs();
  const stt::SttMode mode = state.range(0) == 0 ? stt::SttMode::kFast : stt::SttMode::kAccurate;
  for (auto _ : state) {
    std::optional<LoadedModels> models;
    if (auto loaded = load_models(testing::model_path(), testing::vad_path(), mode, false,
                                  testing::test_threads())) {
      models.emplace(std::move(*loaded));
    } else {
      state.SkipWithError(loaded.error().message.c_str());
      break;
    }
    if (auto warm = models->engine.warm_up(); !warm) {
      state.SkipWithError(display(warm.error()).c_str());
      break;
    }
    state.PauseTiming();
    models.reset();
    state.ResumeTiming();
  }
  state.counters["threads"] = testing::test_threads();
}

// Models loaded once per side, warmed up, with the fixtures to decode.
struct FixtureSide {
  std::optional<LoadedModels> models;
  std::string error;
};

FixtureSide load_side(bool gpu) {
  FixtureSide side;
  testing::quiet_library_logs();
  if (gpu && !gpu_available()) {
    side.error = "no GPU device (GGML_VK_VISIBLE_DEVICES=0 offers lavapipe)";
    return side;
  }
  const uint32_t threads = stt::threads_for(std::max(1u, std::thread::hardware_concurrency()), gpu);
  auto models = load_models(testing::model_path(), testing::vad_path(), stt::SttMode::kFast, gpu, threads);
  if (!models) {
    side.error = models.error().message;
  } else if (auto warm = models->engine.warm_up(); !warm) {
    side.error = display(warm.error());
  } else {
    side.models.emplace(std::move(*models));
  }
  return side;
}

// Each side is loaded the first time it is asked for.
FixtureSide& fixture_side(bool gpu) {
  if (gpu) {
    static FixtureSide on_gpu = load_side(true);
    return on_gpu;
  }
  static FixtureSide on_cpu = load_side(false);
  return on_cpu;
}

void BM_FixtureDecode(benchmark::State& state) {
  const bool gpu = state.range(0) == 1;
  FixtureSide& side = fixture_side(gpu);
  if (!side.models) {
    state.SkipWithError(side.error.c_str());
    return;
  }
  struct Fixture {
    std::vector<float> samples;
    const char* language;
  };
  static const std::vector<Fixture> fixtures = [] {
    std::vector<Fixture> all;
    for (const auto& [file, language] :
         {std::pair{"ko_toby.wav", "ko"}, std::pair{"ko_meeting.wav", "ko"},
          std::pair{"ko_sunflower_mislabelled.wav", "ko"}, std::pair{"en_report.wav", "en"},
          std::pair{"en_meeting.wav", "en"}}) {
      all.push_back(Fixture{testing::read_wav(testing::data_path(file)), language});
    }
    return all;
  }();
  const stt::DecodeStep step =
      stt::decode_plan(stt::SttMode::kFast, stt::DecodeKind::kFinal).front();
  double audio_s = 0;
  for (auto _ : state) {
    for (const Fixture& f : fixtures) {
      auto out = side.models->engine.decode(f.samples, f.language, "", step);
      if (!out) {
        state.SkipWithError(display(out.error()).c_str());
        return;
      }
      audio_s += static_cast<double>(f.samples.size()) / 16000.0;
    }
  }
  state.counters["threads"] = side.models->engine.n_threads();
  state.counters["x_realtime"] = benchmark::Counter(audio_s, benchmark::Counter::kIsRate);
  state.SetLabel(decode_backend(gpu));
}

// The minimum over repetitions is the least disturbed by other load.
double min_of(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_EngineDecode)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(10)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_WhisperFullDirect)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Repetitions(10)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_EngineOwnWork)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PromptDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PromptDecode)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PreparePrompt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModels)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_LibraryLoadByPath)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", min_of);
BENCHMARK(BM_ModelFileChecks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FixtureDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_LoadAndWarmUp)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", min_of);

}  // namespace
}  // namespace rev
