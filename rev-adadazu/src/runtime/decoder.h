// The utterance decoder: decode jobs in, transcript events out.
#ifndef REV_RUNTIME_DECODER_H_
#define REV_RUNTIME_DECODER_H_

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/shared_config.h"
#include "config/utterance_config.h"
#include "engine/engine.h"
#include "filter/interim.h"
#include "mailbox/decode_job.h"
#include "mailbox/job_processor.h"
#include "report/out.h"
#include "ring/audio_bus.h"
#include "runtime/language_choice.h"
#include "runtime/plan_run.h"
#include "runtime/prepared_prompt.h"

namespace rev {

// Whether this build decodes early finals unless told otherwise (on, but a
// build may turn it off to measure the difference).
bool early_final_by_default();

struct DecoderConfig {
  // Decode an utterance's settled span while its trailing silence still
  // runs (early final jobs, DecodeJob::early) and keep the result for the
  // final job of the same span. The analyser posts such jobs only when
  // this is on.
  bool early_final = early_final_by_default();
};

// Turns decode jobs into transcript events: copies the job's audio from the
// bus, chooses the language, decodes with the plan of the session's mode
// (falling back to the next step when the text looks like a recognition
// failure, and, for a final whose last step's text still looks like one
// when a prompt was given, once more without the prompt), checks and
// corrects the text,
// and sends at most one event per job. The prompt is tokenised once per change of it, not per
// decode, and a word or phrase it repeats four times or more in a row is kept once.
// Interim texts repeated for the same utterance are not sent again; a
// refused final falls back to the utterance's last interim text. With
// TOVI_STT_DUMP set, every final decode also leaves a WAV and a text file
// (the first that cannot be written is logged with why).
// Jobs are processed one at a time, on one thread.
//
// An early final job runs the final's language choice and decode steps
// without sending anything or touching the per-utterance caches; the final
// job of the same utterance and span, with the same settings, then uses
// those decodes instead of running them again, so it sends exactly what it
// would have sent after decoding itself. Any other final job drops them.
class Decoder : public JobProcessor {
 public:
  // Takes the engine; reads TOVI_STT_DUMP (see open_dump_dir). Never fails.
  Decoder(Engine engine, std::shared_ptr<AudioBus> bus, std::shared_ptr<SharedConfig> config,
          Out out, DecoderConfig decoder_config = {});

  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one job: a final job its own audio (DecodeJob::audio), any
  // other job, or a final without it, the bus's. Everything leaves as
  // events or diagnostic lines. A final job sends exactly one event: its
  // transcript, or an error event decode_failed whose message names the
  // utterance and why it was not decoded (audio gone from the bus, bus or
  // settings lock broken, empty stretch, engine failure). An interim job
  // sends no event when its audio is gone (logged), a lock is broken or
  // the stretch is empty; an error event decode_failed when the engine
  // fails; nothing for an aborted decode (logged), a text already sent for
  // the utterance or a refused text; otherwise one transcript event. An
  // early final job sends nothing (and is skipped when early finals are
  // off).
  void process(const DecodeJob& job) override;

  // Hands the engine back, leaving the decoder unusable (lets one loaded
  // model serve several decoders in turn).
  Engine release_engine() &&;

 private:
  // The decodes of an early final job, kept for its final job.
  struct EarlyResult {
    uint32_t utterance = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    SessionConfig settings;
    std::string language;
    std::optional<LanguageChoice> language_cache;  // the cache after its choice
    std::vector<DecodeOutput> steps;               // outputs of the plan's first steps
    uint64_t decode_ms = 0;                        // how long they took
  };

  void decode_early(const DecodeJob& job);
  void drop_early();  // logs the decoding time that went for nothing
  // The early result kept for this final job (same utterance, span and
  // settings), taken (logged); any other is dropped.
  std::optional<EarlyResult> take_early(const DecodeJob& job, const SessionConfig& settings);
  // The job's samples: its own, else a copy from the bus. Nothing when the
  // bus is broken, the stretch has left it (logged, except for a final,
  // which is reported instead) or is empty; `why` then says which.
  std::shared_ptr<const std::vector<float>> job_audio(const DecodeJob& job, std::string& why);
  // The job's settings from the live ones through `snapshot`; nothing when
  // the settings lock is broken.
  std::optional<SessionConfig> job_settings(const DecodeJob& job, UtteranceConfig& snapshot);
  // The language to decode in: the early result's (its language cache
  // restored), else chosen now (choose_language).
  std::string job_language(const DecodeJob& job, const SessionConfig& settings,
                           std::span<const float> samples, std::optional<EarlyResult>& early);
  // A final whose text the plan refused in a way a prompt can cause (a loop,
  // a race ahead of the speech, nothing): decoded once more without the
  // prompt, with the plan's last step (logged). Otherwise `run` as it is.
  std::expected<PlanResult, EngineError> retry_without_prompt(
      const DecodeJob& job, const PlanInput& input, std::span<const stt::DecodeStep> plan,
      PlanResult run);
  // With dumps on, the final's audio and outcome as dump files (the first
  // failure logged, with why).
  void dump_final(const DecodeJob& job, std::span<const float> samples, std::string_view language,
                  const PlanResult& run);
  // The text to send for the job's outcome: the accepted text rewritten
  // (text_to_send), or for a refused final the utterance's last interim
  // text (possibly empty). Nothing for a refused interim or one whose text
  // was already sent. Keeps the last interim; a final clears it and the
  // language cache.
  std::optional<std::string> transcript_text(const DecodeJob& job,
                                             std::span<const std::string> fixed_words,
                                             const PlanResult& run);
  void send_transcript(const DecodeJob& job, std::string language,
                       std::chrono::steady_clock::time_point started, std::string text);
  // An engine failure: a final is lost (lose_final), an aborted interim
  // logged, any other interim failure reported as decode_failed.
  void fail(const DecodeJob& job, const EngineError& error);
  // A final job that cannot be decoded: logs and reports it by utterance.
  void lose_final(const DecodeJob& job, std::string_view why);

  Engine engine_;
  std::shared_ptr<AudioBus> bus_;
  std::shared_ptr<SharedConfig> config_;
  Out out_;
  std::optional<std::filesystem::path> dump_dir_;
  bool dump_failed_ = false;  // a failed dump was logged
  PreparedPrompt prompt_;
  std::optional<LanguageChoice> language_;
  std::optional<LastInterim> last_interim_;
  UtteranceConfig snapshot_;
  DecoderConfig decoder_config_;
  std::optional<EarlyResult> early_;
};

}  // namespace rev

#endif  // REV_RUNTIME_DECODER_H_
