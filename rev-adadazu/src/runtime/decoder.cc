#include "runtime/decoder.h"

#include <chrono>
#include <expected>
#include <utility>

#include "filter/acceptance.h"
#include "filter/brand.h"
#include "filter/fixed_words.h"
#include "filter/rejection.h"
#include "filter/repeats.h"
#include "filter/utf8.h"
#include "engine/c_text.h"
#include "engine/prompt_repeats.h"
#include "out/log.h"
#include "params/decode_plan.h"
#include "runtime/bus_stretch.h"
#include "runtime/dump.h"

namespace rev {

namespace {

// Milliseconds on the wire for a timeline position.
uint64_t position_ms(uint64_t position) { return position * 1000 / AudioBus::kSampleRate; }

bool worth_next_step(Rejection rejection) {
  return rejection == Rejection::kTooFast || rejection == Rejection::kRepetitionLoop;
}

#ifndef REV_EARLY_FINAL_DEFAULT
#define REV_EARLY_FINAL_DEFAULT 1
#endif

}  // namespace

bool early_final_by_default() { return REV_EARLY_FINAL_DEFAULT != 0; }

Decoder::Decoder(Engine engine, std::shared_ptr<AudioBus> bus,
                 std::shared_ptr<SharedConfig> config, Out out, DecoderConfig decoder_config)
    : engine_(std::move(engine)),
      bus_(std::move(bus)),
      config_(std::move(config)),
      out_(std::move(out)),
      dump_dir_(open_dump_dir()),
      decoder_config_(decoder_config) {}

Engine Decoder::release_engine() && { return std::move(engine_); }

std::shared_ptr<const std::vector<float>> Decoder::job_audio(const DecodeJob& job,
                                                             std::string& why) {
  if (job.audio && !job.audio->empty()) return job.audio;
  std::expected<std::vector<float>, StretchLost> copied = copy_stretch(*bus_, job.start, job.end);
  if (!copied && !copied.error().evicted) {
    why = "the audio bus has failed";
    return nullptr;
  }
  if (!copied) {
    const std::string evicted = debug_string(*copied.error().evicted);
    why = fmt::format("its audio has left the bus ({})", evicted);
    if (job.kind != stt::DecodeKind::kFinal || job.early) {
      logf("utterance {} audio evicted: {}", job.utterance, evicted);
    }
    return nullptr;
  }
  if (copied->empty()) {
    why = "it has no audio";
    return nullptr;
  }
  return std::make_shared<const std::vector<float>>(std::move(*copied));
}

void Decoder::take_prompt(const std::string& prompt) {
  if (prompt == prompt_text_) return;
  prompt_text_ = prompt;
  prompt_words_ = prompt_words(prompt_text_);
  // A word repeated many times makes a model write it over and over (and
  // each final then runs every fallback to the token limit): its repeats,
  // as words and as runs of tokens, are left out.
  std::string text = until_nul(prompt_text_);
  const size_t bytes = text.size();
  const size_t words = drop_repeated_words(text);
  prompt_tokens_ = engine_.prepare_prompt(text);
  if (prompt_tokens_.cut) {
    logf("prompt of {} bytes cut to its last {} tokens, all the model takes", bytes,
         prompt_tokens_.tokens.size());
  }
  const size_t kept = prompt_tokens_.tokens.size();
  const size_t tokens = drop_repeated_runs(prompt_tokens_.tokens);
  if (words > 0 || tokens > 0) {
    logf("prompt repeats left out: {} words, then {} of its {} tokens (a word, or a run of up to "
         "{} tokens, repeated {} times or more in a row is kept once)",
         words, tokens, kept, kMaxRepeatedRun, kRepeatsShortened);
  }
}

void Decoder::lose_final(const DecodeJob& job, std::string_view why) {
  std::string message = fmt::format("utterance {} dropped: {}", job.utterance, why);
  log_line(message);
  out_.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kDecodeFailed, std::move(message)}});
}

void Decoder::drop_early() {
  if (!early_) return;
  logf("utterance {} early final dropped ({}ms of decoding)", early_->utterance,
       early_->decode_ms);
  early_.reset();
}

void Decoder::decode_early(const DecodeJob& job) {
  drop_early();
  if (!decoder_config_.early_final) return;
  std::string why;
  const std::shared_ptr<const std::vector<float>> samples = job_audio(job, why);
  if (!samples) return;  // the final job reads its own audio

  // Copies of the caches: they change only if the final job uses this.
  UtteranceConfig snapshot = snapshot_;
  SessionConfig settings;
  const bool read = config_->read([&](const SessionConfig& live) {
    settings = UtteranceConfig::for_utterance(snapshot, job.utterance, live);
  });
  if (!read) return;
  std::optional<LanguageChoice> cache = language_;
  std::string language = choose_language(engine_, cache, settings.languages, job.utterance,
                                         *samples, stt::DecodeKind::kFinal);
  take_prompt(settings.prompt);

  const auto started = std::chrono::steady_clock::now();
  EarlyResult result{job.utterance,       job.start,        job.end, std::move(settings),
                     std::move(language), std::move(cache), {},      0};
  // The steps the final job will most likely need: the filter runs with
  // this job's counts; the final job filters again with its own.
  const std::vector<stt::DecodeStep> plan =
      stt::decode_plan(result.settings.mode, stt::DecodeKind::kFinal);
  for (const stt::DecodeStep& step : plan) {
    auto decoded = engine_.decode(*samples, result.language, prompt_tokens_, step);
    if (!decoded) {
      logf("utterance {} early final: {}", job.utterance, display(decoded.error()));
      return;
    }
    const FilterInput input{decoded->confidence, decoded->no_speech_prob, job.voiced_ms,
                            job.total_ms, stt::DecodeKind::kFinal};
    const auto outcome = filter_text(decoded->text, input, prompt_words_);
    result.steps.push_back(std::move(*decoded));
    if (outcome || !worth_next_step(outcome.error())) break;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  logf("utterance {} early final {}ms, kept for {}ms\u2013{}ms", job.utterance, elapsed.count(),
       position_ms(job.start), position_ms(job.end));
  result.decode_ms = static_cast<uint64_t>(elapsed.count());
  early_ = std::move(result);
}

void Decoder::process(const DecodeJob& job) {
  if (job.early) {
    decode_early(job);
    return;
  }
  const std::string_view kind = stt::display(job.kind);
  const bool final_job = job.kind == stt::DecodeKind::kFinal;

  std::string why;
  const std::shared_ptr<const std::vector<float>> copied = job_audio(job, why);
  if (!copied) {
    if (final_job) lose_final(job, why);
    return;
  }
  const std::vector<float>& samples = *copied;

  SessionConfig settings;
  const bool read = config_->read([&](const SessionConfig& live) {
    settings = UtteranceConfig::for_utterance(snapshot_, job.utterance, live);
  });
  if (!read) {
    if (final_job) lose_final(job, "the settings cannot be read");
    return;
  }

  // The early decodes serve only the final job of their span and settings.
  std::optional<EarlyResult> early;
  if (final_job && early_) {
    if (early_->utterance == job.utterance && early_->start == job.start &&
        early_->end == job.end && early_->settings == settings) {
      early = std::move(early_);
      logf("utterance {} final from its early decode", job.utterance);
    } else {
      drop_early();
    }
    early_.reset();
  }

  std::string language;
  if (early) {
    language = early->language;
    language_ = early->language_cache;
  } else {
    language = choose_language(engine_, language_, settings.languages, job.utterance, samples,
                               job.kind);
  }

  take_prompt(settings.prompt);
  const std::vector<std::string> words = prompt_words_;

  const auto started = std::chrono::steady_clock::now();

  std::expected<std::string, Rejection> outcome = std::unexpected(Rejection::kEmpty);
  std::string raw;
  float no_speech_prob = 0.0f;
  const std::vector<stt::DecodeStep> plan = stt::decode_plan(settings.mode, job.kind);
  for (size_t i = 0; i < plan.size(); ++i) {
    const stt::DecodeStep& step = plan[i];
    auto decoded = early && i < early->steps.size()
                       ? std::expected<DecodeOutput, EngineError>(std::move(early->steps[i]))
                       : engine_.decode(samples, language, prompt_tokens_, step);
    if (!decoded) {
      if (decoded.error().kind == EngineError::Kind::kAborted && !final_job) {
        logf("utterance {} {} aborted", job.utterance, kind);
        return;
      }
      fail(job, decoded.error());
      return;
    }
    raw = std::move(decoded->text);
    no_speech_prob = decoded->no_speech_prob;
    const std::string collapsed = collapse_repeats(raw);
    if (collapsed != trim_white_space(raw)) {
      logf("utterance {} {} repeat collapsed: {} -> {}", job.utterance, kind, rev::quoted(raw),
           rev::quoted(collapsed));
    }
    const FilterInput input{decoded->confidence, no_speech_prob, job.voiced_ms, job.total_ms,
                            job.kind};
    outcome = filter_text(raw, input, words);
    if (outcome || !worth_next_step(outcome.error())) break;
    logf("utterance {} {} {} rejected ({}), trying next strategy: {}", job.utterance, kind,
         stt::display(step.strategy), display(outcome.error()), rev::quoted(raw));
  }
  // A prompt can push a model into a loop or a stream of syllables faster
  // than speech (a small model given one word many times does), or straight
  // to the end of the text (one given a long run of one letter does): such a
  // final is decoded once more without the prompt, with the plan's last
  // step. (Not an interim: twice the work on each would put the decoder
  // behind the speaker, and the final is what stays.)
  if (final_job && !outcome &&
      (worth_next_step(outcome.error()) || outcome.error() == Rejection::kEmpty) &&
      !prompt_tokens_.tokens.empty()) {
    logf("utterance {} {} rejected ({}) with the prompt, decoding again without it", job.utterance,
         kind, display(outcome.error()));
    auto decoded = engine_.decode(samples, language, PromptTokens{}, plan.back());
    if (!decoded) {
      fail(job, decoded.error());
      return;
    }
    raw = std::move(decoded->text);
    no_speech_prob = decoded->no_speech_prob;
    const FilterInput input{decoded->confidence, no_speech_prob, job.voiced_ms, job.total_ms,
                            job.kind};
    outcome = filter_text(raw, input, words);
  }

  if (final_job && dump_dir_) {
    const std::string outcome_line =
        outcome ? "accepted: " + *outcome : "dropped: " + std::string(display(outcome.error()));
    const std::optional<std::string> failed = write_dump(
        *dump_dir_, samples,
        DumpRecord{job.utterance, language, job.voiced_ms, job.total_ms, raw, outcome_line});
    if (failed && !dump_failed_) {
      dump_failed_ = true;
      logf("dump files cannot be written: {} (not reported again)", *failed);
    }
  }

  std::string text;
  if (outcome) {
    text = normalize_brand(correct_fixed_words(*outcome, settings.fixed_words));
    if (!final_job) {
      if (last_interim_ && last_interim_->utterance == job.utterance &&
          last_interim_->text == text) {
        return;
      }
      last_interim_ = LastInterim{job.utterance, text};
    }
  } else {
    logf("utterance {} {} dropped ({}): {} voiced={}ms nsp={:.2f}", job.utterance, kind,
         display(outcome.error()), rev::quoted(raw), job.voiced_ms, no_speech_prob);
    if (!final_job) return;
    text = promote_interim(last_interim_, job.utterance);
    if (!text.empty()) {
      logf("utterance {} final rejected, promoting last interim: {}", job.utterance, rev::quoted(text));
    }
  }
  if (final_job) {
    last_interim_.reset();
    language_.reset();
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  logf("utterance {} {} {}ms voiced={}/{}ms: {}", job.utterance, kind, elapsed.count(),
       job.voiced_ms, job.total_ms, rev::quoted(text));
  out_.send(stt::Event{stt::TranscriptEvent{job.utterance, std::move(text), final_job, language,
                                            position_ms(job.start), position_ms(job.end)}});
}

void Decoder::fail(const DecodeJob& job, const EngineError& error) {
  if (job.kind == stt::DecodeKind::kFinal) {
    lose_final(job, display(error));
    return;
  }
  std::string text = display(error);
  log_line(text);
  out_.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kDecodeFailed, std::move(text)}});
}

}  // namespace rev
