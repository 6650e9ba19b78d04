#include "runtime/wav_run.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "agc/agc.h"
#include "capture/audio_bus.h"
#include "capture/gain_log.h"
#include "config/session_config.h"
#include "config/shared_config.h"
#include "engine/load_models.h"
#include "engine/version.h"
#include "mailbox/drain_jobs.h"
#include "mailbox/mailbox.h"
#include "out/log.h"
#include "out/out.h"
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

std::vector<float> padded(const std::vector<float>& samples) {
  std::vector<float> input(kLeadingZeros + samples.size() + kTrailingZeros, 0.0f);
  std::copy(samples.begin(), samples.end(), input.begin() + kLeadingZeros);
  return input;
}

}  // namespace

int run_wav(const WavArgs& args) {
  Out out = Out::spawn();

  const uint32_t threads = recognition_threads(0, available_cores(), /*use_gpu=*/false);
  auto models = load_models(args.model_path, args.vad_path, args.mode, /*use_gpu=*/false, threads);
  if (!models) {
    logf("{}: {}", stt::program_name(models.error().code), models.error().message);
    return models.error().exit_code.value_or(3);
  }
  const auto warm = models->engine.warm_up();
  if (!warm) {
    log_line(display(warm.error()));
    return 5;
  }
  logf("backend={} gpu={} warm-up {}ms", kBackend, false,
       std::chrono::duration_cast<std::chrono::milliseconds>(*warm).count());

  auto file = read_wav_input(args.wav_path);
  if (!file) {
    log_line(describe(file.error()));
    return 2;
  }
  std::vector<float> input = padded(*file);
  file->clear();
  file->shrink_to_fit();

  {
    auto bus = AudioBus::create(AudioBus::kSessionSeconds);
    auto mailbox = std::make_shared<Mailbox>();
    auto config = std::make_shared<SharedConfig>(SessionConfig{
        args.languages, args.prompt, args.fixed_words, std::nullopt, args.mode});
    Analyzer analyzer(out, bus, mailbox, std::move(models->vad), "wav");
    Decoder decoder(std::move(models->engine), bus, config, out);
    audio::Agc agc(AudioBus::kSampleRate, audio::AgcConfig{});
    float last_db = 0.0f;

    const auto started = std::chrono::steady_clock::now();
    std::vector<float> chunk;
    chunk.reserve(kChunk);
    for (size_t at = 0; at < input.size(); at += kChunk) {
      const size_t n = std::min(kChunk, input.size() - at);
      chunk.assign(input.begin() + at, input.begin() + at + n);
      for (size_t b = 0; b < n; b += kAgcBlock) {
        agc.process(std::span<float>(chunk).subspan(b, std::min(kAgcBlock, n - b)));
      }
      log_gain_if_changed(agc, last_db);
      bus->store_gain(agc.gain());
      bus->push(chunk);
      analyzer.tick();
      drain_jobs(*mailbox, decoder);
    }
    analyzer.flush();
    drain_jobs(*mailbox, decoder);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    logf("processed {:.1f}s of audio in {:.2f}s",
         static_cast<double>(input.size()) / AudioBus::kSampleRate, took.count());
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  out.flush(kWriterDrain);
  return 0;
}

}  // namespace rev
