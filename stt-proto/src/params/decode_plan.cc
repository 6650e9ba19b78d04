/*
 * Chooses the decoding settings: the steps for a mode and kind of result, the thread count and the
 * encoder context size. Each function depends on its arguments alone and keeps no state.
 */
#include "params/decode_plan.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace stt {

namespace {

// Every step shares temperature 0.0 and entropy threshold 2.4.
constexpr float kEntropyThold = 2.4f;

DecodeStep step(Strategy strategy, float no_speech, float logprob, float temperature_inc,
                int32_t max_tokens, bool full_context) {
  return DecodeStep{strategy, no_speech, logprob, kEntropyThold, 0.0f, temperature_inc,
                    max_tokens, full_context};
}

// Rust-style float display: at least one decimal ("1.0", "0.5").
std::string float_display(float v) {
  std::string s = fmt::format("{}", v);
  // The "n" catches "nan" and "inf", which must not get a decimal.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string_view display(DecodeKind kind) {
  return kind == DecodeKind::kInterim ? "Interim" : "Final";
}

std::string display(const Strategy& strategy) {
  if (const auto* g = std::get_if<Greedy>(&strategy)) {
    return fmt::format("Greedy {{ best_of: {} }}", g->best_of);
  }
  const auto& b = std::get<Beam>(strategy);
  return fmt::format("Beam {{ beam_size: {}, patience: {} }}", b.beam_size,
                     float_display(b.patience));
}

std::vector<DecodeStep> decode_plan(SttMode mode, DecodeKind kind) {
  const bool final = kind == DecodeKind::kFinal;
  if (mode == SttMode::kFast) {
    return {step(Greedy{1}, 0.6f, -1.0f, 0.0f, final ? 224 : 96, final)};
  }
  if (!final) {
    return {step(Greedy{1}, 0.5f, -0.8f, 0.0f, 96, false)};
  }
  // The beam step comes first and is the only one with a temperature increment; the greedy step
  // follows it.
  return {step(Beam{5, 1.0f}, 0.5f, -0.8f, 0.2f, 224, true),
          step(Greedy{1}, 0.5f, -0.8f, 0.0f, 224, true)};
}

uint32_t threads_for(size_t cores, bool gpu) {
  if (gpu) return 2;
  // Also covers 0 cores, where the unsigned subtraction below would wrap around.
  if (cores <= 1) return 1;
  return static_cast<uint32_t>(std::min<size_t>(cores - 1, 4));
}

int32_t audio_ctx_for(size_t samples, bool full_context, bool gpu) {
  if (gpu && full_context) return 1500;
  // Same order of operations as the reference: / 16000 / 30 * 1500, then ceil.
  double needed = std::ceil(static_cast<double>(samples) / 16000.0 / 30.0 * 1500.0);
  // Clamped before the cast, because converting a double outside the integer's range is undefined.
  needed = std::clamp(needed, 0.0, 4294967295.0);
  uint64_t ctx = static_cast<uint32_t>(needed);
  // 160000 samples (10 s) need 500, so the result is 564. 16000 samples need 50, and 114 is raised
  // to 512 with a GPU or 256 without.
  ctx += 64;
  ctx = std::max<uint64_t>(ctx, gpu ? 512 : 256);
  return static_cast<int32_t>(std::min<uint64_t>(ctx, 1500));
}

}  // namespace stt
