#ifndef REV_RUNTIME_DECODER_H_
#define REV_RUNTIME_DECODER_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_bus.h"
#include "config/shared_config.h"
#include "config/utterance_config.h"
#include "engine/engine.h"
#include "filter/interim.h"
#include "mailbox/decode_job.h"
#include "mailbox/job_processor.h"
#include "out/out.h"
#include "runtime/language_choice.h"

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
  // The job's samples: its own, else a copy from the bus. Nothing when the
  // bus is broken, the stretch has left it (logged, except for a final,
  // which is reported instead) or is empty; `why` then says which.
  std::shared_ptr<const std::vector<float>> job_audio(const DecodeJob& job, std::string& why);
  void fail(const DecodeJob& job, const EngineError& error);
  // A prompt other than the last one: its word list for the checks and its
  // tokens for the engine, prepared once (a cut one logged), with a word or
  // a run of tokens repeated four times or more in a row kept once (logged).
  void take_prompt(const std::string& prompt);
  // A final job that cannot be decoded: logs and reports it by utterance.
  void lose_final(const DecodeJob& job, std::string_view why);

  Engine engine_;
  std::shared_ptr<AudioBus> bus_;
  std::shared_ptr<SharedConfig> config_;
  Out out_;
  std::optional<std::filesystem::path> dump_dir_;
  bool dump_failed_ = false;  // a failed dump was logged
  std::string prompt_text_;
  std::vector<std::string> prompt_words_;
  PromptTokens prompt_tokens_;
  std::optional<LanguageChoice> language_;
  std::optional<LastInterim> last_interim_;
  UtteranceConfig snapshot_;
  DecoderConfig decoder_config_;
  std::optional<EarlyResult> early_;
};

}  // namespace rev

#endif  // REV_RUNTIME_DECODER_H_
