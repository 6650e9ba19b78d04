// Decode plans: the steps of a decode for each mode and kind, its threads and encoder context.
#ifndef STT_PROTO_PARAMS_DECODE_PLAN_H_
#define STT_PROTO_PARAMS_DECODE_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stt_mode.h"

namespace stt {

// Kind of result a decode produces.
enum class DecodeKind { kInterim, kFinal };

// "Interim" or "Final", as shown in diagnostic lines.
std::string_view display(DecodeKind kind);

struct Greedy {
  int32_t best_of = 1;
};

struct Beam {
  int32_t beam_size = 5;
  float patience = 1.0f;
};

using Strategy = std::variant<Greedy, Beam>;

// "Greedy { best_of: 1 }" or "Beam { beam_size: 5, patience: 1.0 }".
std::string display(const Strategy& strategy);

// One step of a decode plan; thresholds in whisper.cpp's units.
struct DecodeStep {
  Strategy strategy;
  float no_speech_thold = 0.0f;
  float logprob_thold = 0.0f;
  float entropy_thold = 0.0f;
  float temperature = 0.0f;
  float temperature_inc = 0.0f;
  int32_t max_tokens = 0;
  bool full_context = false;
};

// The steps to try, in order, for a mode and kind. Never empty.
std::vector<DecodeStep> decode_plan(SttMode mode, DecodeKind kind);

// Recognition threads: 2 with a GPU, else cores - 1 capped at 4 (at least 1).
uint32_t threads_for(size_t cores, bool gpu);

// Encoder context in frames (256..1500) for a buffer of `samples` 16 kHz
// samples; reproduces the floating-point order of the reference rule.
int32_t audio_ctx_for(size_t samples, bool full_context, bool gpu);

}  // namespace stt

#endif  // STT_PROTO_PARAMS_DECODE_PLAN_H_
