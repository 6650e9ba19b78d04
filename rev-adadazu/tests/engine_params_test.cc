/*
 * Checks the translation between the engine's settings and the library's structs, and from the
 * library's tokens and return codes back to the engine's texts. No model is loaded: plan steps go
 * through the parameter builders and the resulting fields are read directly, and the callbacks are
 * called by hand. Fields the engine sets are compared with the plan step, the rest with the
 * library's defaults.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include <whisper.h>

#include "engine/engine_error.h"
#include "engine/library_params.h"
#include "engine/run_result.h"
#include "params/decode_plan.h"

namespace rev {
namespace {

using stt::DecodeKind;
using stt::SttMode;

TEST(ContextParams, EveryFieldIsSetWithoutRelyingOnDefaults) {
  for (bool use_gpu : {false, true}) {
    const whisper_context_params p = context_params_for(use_gpu);
    EXPECT_EQ(p.use_gpu, use_gpu);
    EXPECT_FALSE(p.flash_attn);  // the library turns it on by default
    EXPECT_EQ(p.gpu_device, 0);
    EXPECT_FALSE(p.dtw_token_timestamps);
    EXPECT_EQ(p.dtw_aheads_preset, WHISPER_AHEADS_NONE);
    EXPECT_EQ(p.dtw_n_top, -1);
    EXPECT_EQ(p.dtw_aheads.n_heads, 0u);
    EXPECT_EQ(p.dtw_aheads.heads, nullptr);
    // 134,217,728 bytes are 128 * 1024 * 1024.
    EXPECT_EQ(p.dtw_mem_size, size_t{134217728});
  }
  // The VAD context takes no GPU argument: it stays on the CPU with one thread whatever the
  // recognition model uses.
  const whisper_vad_context_params vad = vad_context_params();
  EXPECT_EQ(vad.n_threads, 1);
  EXPECT_FALSE(vad.use_gpu);
  EXPECT_EQ(vad.gpu_device, 0);
}

TEST(FullParams, EveryPlanStepOverridesExactlyTheEngineFields) {
  // Also the reference for beam steps: the fields compared with it below are expected to be the
  // same for both strategies.
  const whisper_full_params greedy_defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  const char* language = "ko";
  const char* prompt = "TOVI, 회의록";
  for (SttMode mode : {SttMode::kFast, SttMode::kAccurate}) {
    for (DecodeKind kind : {DecodeKind::kInterim, DecodeKind::kFinal}) {
      for (const stt::DecodeStep& step : stt::decode_plan(mode, kind)) {
        SCOPED_TRACE(std::string(stt::to_wire(mode)) + " " + std::string(stt::display(kind)) + " " +
                     stt::display(step.strategy));
        const bool beam = std::holds_alternative<stt::Beam>(step.strategy);
        // 160,000 samples are 10 s at 16 kHz. The abort flag is left out, which is why the abort
        // callback is expected to be null further down.
        const whisper_full_params p = full_params_for(step, 3, false, 160000, language, prompt);

        EXPECT_EQ(p.strategy, beam ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
        if (beam) {
          EXPECT_EQ(p.beam_search.beam_size, 5);
          EXPECT_FLOAT_EQ(p.beam_search.patience, 1.0f);
        } else {
          EXPECT_EQ(p.greedy.best_of, 1);
        }
        EXPECT_EQ(p.n_threads, 3);
        // Compares addresses, not characters: the struct points at the caller's strings, so those
        // must outlive the run that uses it.
        EXPECT_EQ(p.language, language);
        EXPECT_EQ(p.initial_prompt, prompt);
        EXPECT_TRUE(p.no_context);
        EXPECT_FALSE(p.print_special);
        EXPECT_FALSE(p.print_progress);
        EXPECT_FALSE(p.print_realtime);
        EXPECT_FALSE(p.print_timestamps);
        EXPECT_TRUE(p.suppress_blank);
        EXPECT_TRUE(p.suppress_nst);
        // Exact equality is right for these floats, because they are handed over from the step
        // without arithmetic.
        EXPECT_EQ(p.temperature, step.temperature);
        EXPECT_EQ(p.temperature_inc, step.temperature_inc);
        EXPECT_EQ(p.entropy_thold, step.entropy_thold);
        EXPECT_EQ(p.logprob_thold, step.logprob_thold);
        EXPECT_EQ(p.no_speech_thold, step.no_speech_thold);
        EXPECT_EQ(p.max_tokens, step.max_tokens);
        // The encoder has 1500 positions for 30 s, or 50 per second. 10 s need 500 of them, so 564
        // covers the audio with 64 to spare.
        EXPECT_EQ(p.audio_ctx, 564);  // 10 s on the CPU, full context or not

        // Left at the library's defaults.
        EXPECT_FALSE(p.translate);
        EXPECT_FALSE(p.no_timestamps);
        EXPECT_FALSE(p.single_segment);
        EXPECT_FALSE(p.token_timestamps);
        EXPECT_FALSE(p.detect_language);
        EXPECT_FALSE(p.vad);
        EXPECT_EQ(p.n_max_text_ctx, greedy_defaults.n_max_text_ctx);
        EXPECT_EQ(p.offset_ms, 0);
        EXPECT_EQ(p.duration_ms, 0);
        EXPECT_EQ(p.max_len, 0);
        EXPECT_EQ(p.prompt_tokens, nullptr);
        EXPECT_EQ(p.grammar_rules, nullptr);
        EXPECT_EQ(p.new_segment_callback, nullptr);
        EXPECT_EQ(p.abort_callback, nullptr);
        EXPECT_EQ(p.length_penalty, greedy_defaults.length_penalty);
      }
    }
  }
}

TEST(FullParams, PromptAudioContextAndBeamWidthEdges) {
  stt::DecodeStep step = stt::decode_plan(SttMode::kFast, DecodeKind::kFinal).front();
  // An empty prompt leaves the initial prompt unset.
  EXPECT_EQ(full_params_for(step, 1, false, 16000, "en", "").initial_prompt, nullptr);
  EXPECT_EQ(full_params_for(step, 1, false, 16000, "en", nullptr).initial_prompt, nullptr);
  // The full window on the GPU for a full-context step, the GPU floor otherwise.
  EXPECT_EQ(full_params_for(step, 2, true, 16000, "en", "").audio_ctx, 1500);
  step.full_context = false;
  // One second needs only 50 positions, so the lower bound decides the value here: 512 on the GPU
  // and 256 on the CPU.
  EXPECT_EQ(full_params_for(step, 2, true, 16000, "en", "").audio_ctx, 512);
  EXPECT_EQ(full_params_for(step, 2, false, 16000, "en", "").audio_ctx, 256);

  // A beam width below 1 is raised to 1, for zero as well as for a negative number, while the
  // patience passes through unchanged.
  step.strategy = stt::Beam{0, 1.0f};
  EXPECT_EQ(full_params_for(step, 1, false, 16000, "en", "").beam_search.beam_size, 1);
  step.strategy = stt::Beam{-3, 2.0f};
  const whisper_full_params p = full_params_for(step, 1, false, 16000, "en", "");
  EXPECT_EQ(p.beam_search.beam_size, 1);
  EXPECT_FLOAT_EQ(p.beam_search.patience, 2.0f);
}

// The run's two callbacks follow the flag at every call: "go on" while it is
// down, "stop" once it is raised, and "go on" again after it is lowered.
TEST(FullParams, AbortCallbacksFollowTheFlag) {
  const stt::DecodeStep step = stt::decode_plan(SttMode::kFast, DecodeKind::kInterim).front();
  // The parameters refer to this flag instead of copying its value, so it has to live as long as
  // they are in use.
  std::atomic<bool> flag{false};
  const whisper_full_params p = full_params_for(step, 1, false, 16000, "en", "", &flag);
  ASSERT_NE(p.abort_callback, nullptr);
  ASSERT_NE(p.encoder_begin_callback, nullptr);
  auto aborts = [&] { return p.abort_callback(p.abort_callback_user_data); };
  auto encoder_may_begin = [&] {
    // The context and state are passed as null, so the callback may rely on its user data alone.
    return p.encoder_begin_callback(nullptr, nullptr, p.encoder_begin_callback_user_data);
  };
  for (bool raised : {false, true, false}) {
    SCOPED_TRACE(raised ? "raised" : "down");
    flag.store(raised);
    EXPECT_EQ(aborts(), raised);
    EXPECT_EQ(aborts(), raised);  // asked again: the same answer
    // The two callbacks answer in opposite senses: true from the abort callback means stop, true
    // from the encoder callback means go on. Mixing them up would stop every run or none.
    EXPECT_EQ(encoder_may_begin(), !raised);
  }
}

TEST(ReadBack, SpecialAndTimestampTokensDoNotCount) {
  struct Case {
    const char* text;
    bool counts;
  };
  // What decides is the start of the token: "<|" or "[_" rules it out, even with nothing after it.
  // A single "<" or "[" still counts, and so does "\xed\x86", the first two bytes of a three-byte
  // UTF-8 character, since a token may end inside a character.
  const Case cases[] = {
      {nullptr, false},
      {"<|", false},
      {"<|en|>", false},
      {"<|0.00|>", false},
      {"<|endoftext|>", false},
      {"[_BEG_]", false},
      {"[_TT_150]", false},
      {"[_", false},
      {"<", true},
      {"[", true},
      {"<x", true},
      {"[x", true},
      {" |<", true},
      {" Please", true},
      {"\xed\x86", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(counts_as_text_token(c.text), c.counts) << (c.text ? c.text : "(null)");
  }
}

TEST(ReadBack, LibraryFailureTexts) {
  struct Case {
    int code;
    const char* text;
  };
  // The sign matters: 8 has a name of its own while -8 falls through to the generic form, which
  // keeps the number so that an unnamed code can still be told from the others.
  const Case cases[] = {
      {-1, "UnableToCalculateSpectrogram"},
      {7, "FailedToEncode"},
      {8, "FailedToDecode"},
      {-6, "GenericError(-6)"},
      {-2, "GenericError(-2)"},
      {1, "GenericError(1)"},
      {-8, "GenericError(-8)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(full_error_text(c.code), c.text) << c.code;
  }
}

TEST(EngineError, DisplayForms) {
  const EngineError decode{EngineError::Kind::kDecode, "NoSamples"};
  EXPECT_EQ(display(decode), "decode failed: NoSamples");
  // The warm-up error carries the displayed decode error as its detail, so the two prefixes stack
  // from the outside in.
  EXPECT_EQ(display(EngineError{EngineError::Kind::kWarmUp, display(decode)}),
            "warm-up failed: decode failed: NoSamples");
}

}  // namespace
}  // namespace rev
