#include "runtime/wav_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "agc/agc.h"
#include "ring/audio_bus.h"
#include "capture/gain_log.h"
#include "config/session_config.h"
#include "config/shared_config.h"
#include "engine/gpu_device.h"
#include "engine/load_models.h"
#include "ipc/exit_status.h"
#include "mailbox/drain_jobs.h"
#include "mailbox/mailbox.h"
#include "report/log.h"
#include "report/out.h"
#include "runtime/analyzer.h"
#include "runtime/available_cores.h"
#include "runtime/decoder.h"
#include "runtime/recognition_threads.h"
#include "runtime/wav_input.h"

namespace rev {

namespace {

constexpr size_t kLeadingZeros = 2 * AudioBus::kSampleRate;
constexpr size_t kTrailingZeros = 1 * AudioBus::kSampleRate;
constexpr size_t kChunk = Analyzer::kFrameSamples;  // one analysis frame per chunk
constexpr size_t kAgcBlock = 320;                    // 20 ms
// How long the run waits for the writer to put out the last events.
constexpr std::chrono::milliseconds kWriterDrain{30000};

// The run's input a chunk at a time: 2 s of zeros, the file's samples,
// 1 s of zeros.
class PaddedInput {
 public:
  explicit PaddedInput(WavInput file) : file_(std::move(file)) {}

  // Fills `chunk` from its start and returns how many samples it wrote:
  // chunk.size() until the input's last chunk, 0 after it.
  size_t next(std::span<float> chunk) {
    size_t n = 0;
    while (n < chunk.size()) {
      const std::span<float> rest = chunk.subspan(n);
      size_t got;
      if (lead_ > 0) {
        got = std::min(lead_, rest.size());
        lead_ -= got;
        std::fill_n(rest.begin(), got, 0.0f);
      } else if (!file_done_) {
        got = file_.read(rest);
        file_done_ = got < rest.size();
      } else if (trail_ > 0) {
        got = std::min(trail_, rest.size());
        trail_ -= got;
        std::fill_n(rest.begin(), got, 0.0f);
      } else {
        break;
      }
      n += got;
    }
    total_ += n;
    return n;
  }

  // Samples handed out so far.
  uint64_t total() const { return total_; }

 private:
  WavInput file_;
  size_t lead_ = kLeadingZeros;
  bool file_done_ = false;
  size_t trail_ = kTrailingZeros;
  uint64_t total_ = 0;
};

// The run's models, loaded and warmed up; when they cannot be, the status
// the run ends with, after a diagnostic line saying why.
std::expected<LoadedModels, stt::ExitStatus> load_warm_models(const WavArgs& args, bool gpu_rules,
                                                              const std::string& backend) {
  const uint32_t threads = recognition_threads(0, available_cores(), gpu_rules);
  auto models = load_models(args.model_path, args.vad_path, args.mode, args.use_gpu, threads);
  if (!models) {
    logf("{}: {}", stt::program_name(models.error().code), models.error().message);
    return std::unexpected(models.error().exit_code);
  }
  const auto warm = models->engine.warm_up();
  if (!warm) {
    log_line(display(warm.error()));
    return std::unexpected(stt::kExitWavWarmUp);
  }
  logf("backend={} gpu={} warm-up {}ms", backend, gpu_rules,
       std::chrono::duration_cast<std::chrono::milliseconds>(*warm).count());
  return std::move(*models);
}

// Runs one chunk through the gain control, 20 ms at a time.
void apply_agc(audio::Agc& agc, std::span<float> chunk) {
  for (size_t b = 0; b < chunk.size(); b += kAgcBlock) {
    agc.process(chunk.subspan(b, std::min(kAgcBlock, chunk.size() - b)));
  }
}

// Feeds the whole input through the gain control, the bus and the analyser
// a chunk at a time, decoding each job as soon as it is posted, and logs
// how long that took.
void transcribe(PaddedInput& input, LoadedModels models, const WavArgs& args, const Out& out,
                const std::string& backend) {
  auto bus = AudioBus::create(AudioBus::kSessionSeconds);
  auto mailbox = std::make_shared<Mailbox>();
  auto config = std::make_shared<SharedConfig>(SessionConfig{
      args.languages, args.prompt, args.fixed_words, std::nullopt, args.mode});
  // Decoding in step with the analysis, an early final would gain nothing
  // here and cost a decode whenever speech resumes in the hangover.
  Analyzer analyzer(out, bus, mailbox, std::move(models.vad), "wav", /*early_finals=*/false);
  Decoder decoder(std::move(models.engine), bus, config, out);
  audio::Agc agc(AudioBus::kSampleRate, audio::AgcConfig{});
  float last_db = 0.0f;

  const auto started = std::chrono::steady_clock::now();
  std::vector<float> chunk(kChunk);
  for (size_t n; (n = input.next(std::span<float>(chunk.data(), kChunk))) > 0;) {
    chunk.resize(n);
    apply_agc(agc, chunk);
    log_gain_if_changed(agc, last_db);
    bus->store_gain(agc.gain());
    bus->push(chunk);
    analyzer.tick();
    drain_jobs(*mailbox, decoder);
    chunk.resize(kChunk);
  }
  analyzer.flush();
  drain_jobs(*mailbox, decoder);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  logf("processed {:.1f}s of audio in {:.2f}s{}",
       static_cast<double>(input.total()) / AudioBus::kSampleRate, took.count(),
       args.use_gpu ? " on " + backend : std::string());
}

}  // namespace

stt::ExitStatus run_wav(const WavArgs& args) {
  Out out = Out::spawn();

  // The GPU only when asked for (--gpu), by the same rules as a live start.
  const bool gpu_rules = decode_on_gpu(args.use_gpu);
  const std::string backend = decode_backend(gpu_rules);
  std::expected<LoadedModels, stt::ExitStatus> models = load_warm_models(args, gpu_rules, backend);
  if (!models) return models.error();

  auto file = WavInput::open(args.wav_path);
  if (!file) {
    log_line(describe(file.error()));
    return stt::kExitBadInput;
  }
  PaddedInput input(std::move(*file));
  transcribe(input, std::move(*models), args, out, backend);

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  out.flush(kWriterDrain);
  return stt::kExitNormal;
}

}  // namespace rev
