/*
 * Runs decode jobs and sends what comes of them through out_. process gathers audio, settings,
 * language and prompt in that order, runs the plan, then hands the outcome to transcript_text and
 * send_transcript. An early job goes through decode_early instead, which leaves its outputs in
 * early_ for take_early to claim when the matching final arrives. The last interim text, language
 * cache and settings snapshot also live on between jobs with no lock around them, so calls must
 * not overlap. A final that fails on the way ends in lose_final, so it still yields an event.
 */
#include "runtime/decoder.h"

#include <utility>

#include "filter/rejection.h"
#include "filter/sent_text.h"
#include "report/log.h"
#include "params/decode_plan.h"
#include "ring/bus_stretch.h"
#include "runtime/dump.h"

namespace rev {

namespace {

#ifndef REV_EARLY_FINAL_DEFAULT
#define REV_EARLY_FINAL_DEFAULT 1
#endif

// Whole milliseconds with the remainder cut off: 12.9 ms gives 12. The steady clock keeps the
// figure right when the wall clock is set meanwhile.
uint64_t ms_since(std::chrono::steady_clock::time_point started) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count());
}

}  // namespace

bool early_final_by_default() { return REV_EARLY_FINAL_DEFAULT != 0; }

// The dump directory is settled here once, so a later change of the environment variable does not
// affect this decoder. Neither bus nor config may be null, as job_audio and job_settings
// dereference them.
Decoder::Decoder(Engine engine, std::shared_ptr<AudioBus> bus,
                 std::shared_ptr<SharedConfig> config, Out out, DecoderConfig decoder_config)
    : engine_(std::move(engine)),
      bus_(std::move(bus)),
      config_(std::move(config)),
      out_(std::move(out)),
      dump_dir_(open_dump_dir()),
      decoder_config_(decoder_config) {}

// Callable only on an rvalue, as in std::move(decoder).release_engine(), so giving up the decoder
// shows at the call.
Engine Decoder::release_engine() && { return std::move(engine_); }

void Decoder::process(const DecodeJob& job) {
  if (job.early) {
    decode_early(job);
    return;
  }
  const bool final_job = job.kind == stt::DecodeKind::kFinal;
  std::string why;
  const std::shared_ptr<const std::vector<float>> samples = job_audio(job, why);
  if (!samples) {
    if (final_job) lose_final(job, why);
    return;
  }
  // Passing the member lets this job update the snapshot; decode_early passes a copy instead.
  const std::optional<SessionConfig> settings = job_settings(job, snapshot_);
  if (!settings) {
    if (final_job) lose_final(job, "the settings cannot be read");
    return;
  }
  // This comes before the language choice because a matching early result brings its own language.
  // Interims skip it and so leave a kept result in place.
  std::optional<EarlyResult> early = final_job ? take_early(job, *settings) : std::nullopt;
  const std::string language = job_language(job, *settings, *samples, early);
  prompt_.take(engine_, settings->prompt);

  const auto started = std::chrono::steady_clock::now();
  const std::vector<stt::DecodeStep> plan = stt::decode_plan(settings->mode, job.kind);
  const PlanInput input{*samples, language, prompt_.tokens(), prompt_.words()};
  // job_language has moved the language out of `early` by now, but the optional still holds a
  // value, so this test still tells whether there are steps to reuse.
  std::vector<DecodeOutput> decoded = early ? std::move(early->steps) : std::vector<DecodeOutput>();
  std::expected<PlanResult, EngineError> run =
      run_plan(engine_, job, input, plan, decoded, /*log_steps=*/true);
  if (run && final_job) run = retry_without_prompt(job, input, plan, std::move(*run));
  if (!run) {
    fail(job, run.error());
    return;
  }
  if (final_job) dump_final(job, *samples, language, *run);
  // A final gets a value here even when its text is empty, so it still sends a transcript event.
  // No value means an interim that was refused or repeats the last text.
  std::optional<std::string> text = transcript_text(job, settings->fixed_words, *run);
  if (text) send_transcript(job, language, started, std::move(*text));
}

void Decoder::decode_early(const DecodeJob& job) {
  // Dropping comes first, even if this job then fails, so early_ holds at most the result of the
  // latest early job.
  drop_early();
  if (!decoder_config_.early_final) return;
  std::string why;
  const std::shared_ptr<const std::vector<float>> samples = job_audio(job, why);
  if (!samples) return;  // the final job reads its own audio

  // Copies of the caches: they change only if the final job uses this.
  UtteranceConfig snapshot = snapshot_;
  std::optional<SessionConfig> settings = job_settings(job, snapshot);
  if (!settings) return;
  std::optional<LanguageChoice> cache = language_;
  // kFinal is passed instead of job.kind so that the language is chosen as for the final job. The
  // choice updates the local cache, which travels in the result until job_language restores it.
  std::string language = choose_language(engine_, cache, settings->languages, job.utterance,
                                         *samples, stt::DecodeKind::kFinal);
  prompt_.take(engine_, settings->prompt);

  const auto started = std::chrono::steady_clock::now();
  // Settings, language and cache are moved into `result` here, so the code below must read them
  // from there.
  EarlyResult result{job.utterance,       job.start,        job.end, std::move(*settings),
                     std::move(language), std::move(cache), {},      0};
  // The steps the final job will most likely need, checked with this job's
  // counts; the final job checks them again with its own.
  const std::vector<stt::DecodeStep> plan =
      stt::decode_plan(result.settings.mode, stt::DecodeKind::kFinal);
  const PlanInput input{*samples, result.language, prompt_.tokens(), prompt_.words()};
  // An engine failure is only logged: early_ stays empty and the final job decodes for itself.
  if (auto run = run_plan(engine_, job, input, plan, result.steps, /*log_steps=*/false); !run) {
    logf("utterance {} early final: {}", job.utterance, display(run.error()));
    return;
  }
  result.decode_ms = ms_since(started);
  logf("utterance {} early final {}ms, kept for {}ms\u2013{}ms", job.utterance, result.decode_ms,
       position_ms(job.start), position_ms(job.end));
  early_ = std::move(result);
}

void Decoder::drop_early() {
  if (!early_) return;
  logf("utterance {} early final dropped ({}ms of decoding)", early_->utterance,
       early_->decode_ms);
  early_.reset();
}

std::optional<Decoder::EarlyResult> Decoder::take_early(const DecodeJob& job,
                                                        const SessionConfig& settings) {
  if (!early_) return std::nullopt;
  // All four must agree, since other samples or settings could give another text. A result for
  // [16000, 48000) does not serve a final for [16000, 49600), although the start is the same.
  if (early_->utterance != job.utterance || early_->start != job.start ||
      early_->end != job.end || !(early_->settings == settings)) {
    drop_early();
    return std::nullopt;
  }
  std::optional<EarlyResult> early = std::move(early_);
  // A moved-from optional still holds a value. Without the reset the next drop_early would log
  // this result as wasted decoding.
  early_.reset();
  logf("utterance {} final from its early decode", job.utterance);
  return early;
}

std::shared_ptr<const std::vector<float>> Decoder::job_audio(const DecodeJob& job,
                                                             std::string& why) {
  // The job's own samples are shared, not copied. An empty buffer counts as none and falls through
  // to the bus.
  if (job.audio && !job.audio->empty()) return job.audio;
  std::expected<std::vector<float>, StretchLost> copied = copy_stretch(*bus_, job.start, job.end);
  // An error without `evicted` means the bus had no ring to read, so this case must be split off
  // before `evicted` is dereferenced below.
  if (!copied && !copied.error().evicted) {
    why = "the audio bus has failed";
    return nullptr;
  }
  if (!copied) {
    const std::string evicted = debug_string(*copied.error().evicted);
    why = fmt::format("its audio has left the bus ({})", evicted);
    // A plain final is left out because process passes `why` to lose_final, which logs it; logging
    // here too would report the loss twice.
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

std::optional<SessionConfig> Decoder::job_settings(const DecodeJob& job,
                                                   UtteranceConfig& snapshot) {
  SessionConfig settings;
  // The callback assigns to a local, so the settings used for the decode outlive the read and do
  // not follow later changes to the live ones.
  const bool read = config_->read([&](const SessionConfig& live) {
    settings = UtteranceConfig::for_utterance(snapshot, job.utterance, live);
  });
  if (!read) return std::nullopt;
  return settings;
}

std::string Decoder::job_language(const DecodeJob& job, const SessionConfig& settings,
                                  std::span<const float> samples,
                                  std::optional<EarlyResult>& early) {
  if (!early) {
    return choose_language(engine_, language_, settings.languages, job.utterance, samples,
                           job.kind);
  }
  // Leaves language_ as the early choice left its copy, as if this final had made the choice
  // itself. Both moves take parts of `early` that process does not read again.
  language_ = std::move(early->language_cache);
  return std::move(early->language);
}

std::expected<PlanResult, EngineError> Decoder::retry_without_prompt(
    const DecodeJob& job, const PlanInput& input, std::span<const stt::DecodeStep> plan,
    PlanResult run) {
  // A prompt can push a model into a loop or a stream of syllables faster
  // than speech (a small model given one word many times does), or straight
  // to the end of the text (one given a long run of one letter does). (Not
  // for an interim: twice the work on each would put the decoder behind the
  // speaker, and the final is what stays.)
  if (run.outcome || input.prompt.tokens.empty() || plan.empty()) return run;
  const Rejection rejection = run.outcome.error();
  // kEmpty is tested by name so that an empty text is retried whatever worth_next_step says of it.
  // Other rejections that fail the test keep the first run.
  if (!worth_next_step(rejection) && rejection != Rejection::kEmpty) return run;
  logf("utterance {} {} rejected ({}) with the prompt, decoding again without it", job.utterance,
       stt::display(job.kind), display(rejection));
  const PromptTokens no_prompt;
  // The list starts empty because the earlier outputs were made with the prompt and must not be
  // reused. Only the tokens are left out; the prompt words still go along. An engine error in this
  // run replaces the first result, and process then reports the final as lost.
  std::vector<DecodeOutput> decoded;
  const PlanInput without{input.samples, input.language, no_prompt, input.prompt_words};
  return run_plan(engine_, job, without, plan.last(1), decoded, /*log_steps=*/false);
}

void Decoder::dump_final(const DecodeJob& job, std::span<const float> samples,
                         std::string_view language, const PlanResult& run) {
  if (!dump_dir_) return;
  const std::string outcome_line = run.outcome ? "accepted: " + *run.outcome
                                               : "dropped: " + std::string(display(run.outcome.error()));
  const std::optional<std::string> failed = write_dump(
      *dump_dir_, samples,
      DumpRecord{job.utterance, language, job.voiced_ms, job.total_ms, run.raw, outcome_line});
  // The flag stays set for the life of the decoder, so a full disk gives one line rather than one
  // per final. Later finals still try to write.
  if (failed && !dump_failed_) {
    dump_failed_ = true;
    logf("dump files cannot be written: {} (not reported again)", *failed);
  }
}

std::optional<std::string> Decoder::transcript_text(const DecodeJob& job,
                                                    std::span<const std::string> fixed_words,
                                                    const PlanResult& run) {
  std::string text;
  if (run.outcome) {
    text = text_to_send(*run.outcome, fixed_words);
    if (job.kind != stt::DecodeKind::kFinal) {
      // The comparison uses the rewritten text, so two raw texts that come out the same count as a
      // repeat. If utterance 7 yields "hello" twice running, the second returns nothing.
      if (last_interim_ && last_interim_->utterance == job.utterance &&
          last_interim_->text == text) {
        return std::nullopt;
      }
      last_interim_ = LastInterim{job.utterance, text};
      return text;
    }
  } else {
    logf("utterance {} {} dropped ({}): {} voiced={}ms nsp={:.2f}", job.utterance,
         stt::display(job.kind), display(run.outcome.error()), rev::quoted(run.raw),
         job.voiced_ms, run.no_speech_prob);
    // last_interim_ is left alone here, so an earlier accepted interim can still stand in if the
    // final is refused.
    if (job.kind != stt::DecodeKind::kFinal) return std::nullopt;
    text = promote_interim(last_interim_, job.utterance);
    if (!text.empty()) {
      logf("utterance {} final rejected, promoting last interim: {}", job.utterance,
           rev::quoted(text));
    }
  }
  // Only finals get this far. The reset must follow promote_interim, which reads last_interim_.
  last_interim_.reset();
  language_.reset();
  return text;
}

// The logged time runs from just before the plan, so it leaves out fetching audio and choosing a
// language; a final that reuses early steps does not count their decoding. The text is logged
// before it is moved into the event.
void Decoder::send_transcript(const DecodeJob& job, std::string language,
                              std::chrono::steady_clock::time_point started, std::string text) {
  logf("utterance {} {} {}ms voiced={}/{}ms: {}", job.utterance, stt::display(job.kind),
       ms_since(started), job.voiced_ms, job.total_ms, rev::quoted(text));
  out_.send(stt::Event{stt::TranscriptEvent{job.utterance, std::move(text),
                                            job.kind == stt::DecodeKind::kFinal,
                                            std::move(language), position_ms(job.start),
                                            position_ms(job.end)}});
}

void Decoder::fail(const DecodeJob& job, const EngineError& error) {
  // Finals are handled before the abort check, so an aborted final still reports an error event,
  // while an aborted interim only leaves a log line.
  if (job.kind == stt::DecodeKind::kFinal) {
    lose_final(job, display(error));
    return;
  }
  if (error.kind == EngineError::Kind::kAborted) {
    logf("utterance {} {} aborted", job.utterance, stt::display(job.kind));
    return;
  }
  std::string text = display(error);
  log_line(text);
  out_.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kDecodeFailed, std::move(text)}});
}

void Decoder::lose_final(const DecodeJob& job, std::string_view why) {
  std::string message = fmt::format("utterance {} dropped: {}", job.utterance, why);
  log_line(message);
  out_.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kDecodeFailed, std::move(message)}});
}

}  // namespace rev
