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
#include "out/log.h"
#include "params/decode_plan.h"
#include "runtime/dump.h"

namespace rev {

namespace {

// Milliseconds on the wire for a timeline position.
uint64_t position_ms(uint64_t position) { return position * 1000 / AudioBus::kSampleRate; }

bool worth_next_step(Rejection rejection) {
  return rejection == Rejection::kTooFast || rejection == Rejection::kRepetitionLoop;
}

}  // namespace

Decoder::Decoder(Engine engine, std::shared_ptr<AudioBus> bus,
                 std::shared_ptr<SharedConfig> config, Out out)
    : engine_(std::move(engine)),
      bus_(std::move(bus)),
      config_(std::move(config)),
      out_(std::move(out)),
      dump_dir_(open_dump_dir()) {}

Engine Decoder::release_engine() && { return std::move(engine_); }

void Decoder::process(const DecodeJob& job) {
  const std::string_view kind = stt::display(job.kind);
  const bool final_job = job.kind == stt::DecodeKind::kFinal;

  std::expected<std::vector<float>, RingError> copied;
  {
    AudioBus::Guard guard = bus_->lock();
    const Ring* ring = guard.ring();
    if (ring == nullptr) return;
    copied = ring->slice(job.start, job.end);
  }
  if (!copied) {
    logf("utterance {} audio evicted: {}", job.utterance, debug_string(copied.error()));
    return;
  }
  const std::vector<float> samples = std::move(*copied);
  if (samples.empty()) return;

  SessionConfig settings;
  const bool read = config_->read([&](const SessionConfig& live) {
    settings = UtteranceConfig::for_utterance(snapshot_, job.utterance, live);
  });
  if (!read) return;

  const std::string language = choose_language(engine_, language_, settings.languages,
                                               job.utterance, samples, job.kind);

  if (settings.prompt != prompt_text_) {
    prompt_text_ = settings.prompt;
    prompt_words_ = prompt_words(prompt_text_);
  }
  const std::vector<std::string> words = prompt_words_;

  const auto started = std::chrono::steady_clock::now();

  std::expected<std::string, Rejection> outcome = std::unexpected(Rejection::kEmpty);
  std::string raw;
  float no_speech_prob = 0.0f;
  for (const stt::DecodeStep& step : stt::decode_plan(settings.mode, job.kind)) {
    auto decoded = engine_.decode(samples, language, settings.prompt, step);
    if (!decoded) {
      fail(decoded.error());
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

  if (final_job && dump_dir_) {
    const std::string outcome_line =
        outcome ? "accepted: " + *outcome : "dropped: " + std::string(display(outcome.error()));
    write_dump(*dump_dir_, samples,
               DumpRecord{job.utterance, language, job.voiced_ms, job.total_ms, raw, outcome_line});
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

void Decoder::fail(const EngineError& error) {
  std::string text = display(error);
  log_line(text);
  out_.send(stt::Event{stt::ErrorEvent{stt::ErrorCode::kDecodeFailed, std::move(text)}});
}

}  // namespace rev
