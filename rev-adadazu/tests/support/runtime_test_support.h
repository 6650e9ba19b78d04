// Helpers for the runtime tests: an event channel whose lines the test can
// read, a decoder that borrows the shared test engine, and bus filling.
#ifndef REV_TESTS_SUPPORT_RUNTIME_TEST_SUPPORT_H_
#define REV_TESTS_SUPPORT_RUNTIME_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <whisper.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ring/audio_bus.h"
#include "config/session_config.h"
#include "config/shared_config.h"
#include "engine/vad_model.h"
#include "support/engine_test_support.h"
#include "ipc/messages.h"
#include "report/out.h"
#include "runtime/decoder.h"

namespace rev::testing {

// An Out whose writer hands every line to this recorder. Its clock moves a
// second per reading, so no level event is held back.
class EventLog {
 public:
  EventLog() : lines_(std::make_shared<Lines>()) {
    auto lines = lines_;
    auto ticks = std::make_shared<int64_t>(0);
    out_ = Out::spawn(
        [lines](std::string_view line) {
          std::lock_guard<std::mutex> lock(lines->mutex);
          lines->all.emplace_back(line);
        },
        [ticks] { return std::chrono::steady_clock::time_point(std::chrono::seconds(++*ticks)); });
  }

  const Out& out() const { return out_; }

  // Every event written so far, parsed, after waiting for the writer.
  std::vector<nlohmann::json> events() const {
    EXPECT_TRUE(out_.flush(std::chrono::seconds(10)));
    std::lock_guard<std::mutex> lock(lines_->mutex);
    std::vector<nlohmann::json> parsed;
    for (const std::string& line : lines_->all) parsed.push_back(nlohmann::json::parse(line));
    return parsed;
  }

  // The events with the given "event" tag.
  std::vector<nlohmann::json> events(std::string_view tag) const {
    std::vector<nlohmann::json> picked;
    for (nlohmann::json& e : events()) {
      if (e["event"] == tag) picked.push_back(std::move(e));
    }
    return picked;
  }

 private:
  struct Lines {
    std::mutex mutex;
    std::vector<std::string> all;
  };
  std::shared_ptr<Lines> lines_;
  Out out_;
};

inline std::vector<float> fixture(const std::string& name) { return read_wav(data_path(name)); }

// The test VAD model on the CPU with one thread, library logs quieted.
inline VadModel load_vad() {
  quiet_library_logs();
  whisper_vad_context_params params{};
  params.n_threads = 1;
  params.use_gpu = false;
  params.gpu_device = 0;
  return VadModel(whisper_vad_init_from_file_with_params(vad_path().c_str(), params));
}

// How often `part` occurs in `text`, overlaps included.
inline size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline SessionConfig settings(std::vector<std::string> languages,
                              stt::SttMode mode = stt::SttMode::kFast,
                              std::vector<std::string> fixed_words = {}) {
  SessionConfig config;
  config.languages = std::move(languages);
  config.fixed_words = std::move(fixed_words);
  config.mode = mode;
  return config;
}

// A decoder on the shared test engine, which it gives back when dropped.
class BorrowedDecoder {
 public:
  BorrowedDecoder(std::shared_ptr<AudioBus> bus, std::shared_ptr<SharedConfig> config, Out out,
                  DecoderConfig decoder_config = {})
      : decoder_(std::make_unique<Decoder>(std::move(shared_models().engine), std::move(bus),
                                           std::move(config), std::move(out), decoder_config)) {}
  ~BorrowedDecoder() { shared_models().engine = std::move(*decoder_).release_engine(); }
  BorrowedDecoder(const BorrowedDecoder&) = delete;
  BorrowedDecoder& operator=(const BorrowedDecoder&) = delete;

  Decoder& operator*() { return *decoder_; }
  Decoder* operator->() { return decoder_.get(); }

 private:
  std::unique_ptr<Decoder> decoder_;
};

// A fast-mode Korean start on the test models.
inline stt::Command start_command(int threads, bool use_gpu) {
  stt::StartCommand start;
  start.mode = stt::SttMode::kFast;
  start.languages = {"ko"};
  start.model_path = model_path();
  start.vad_model_path = vad_path();
  start.threads = threads;
  start.use_gpu = use_gpu;
  return stt::Command{start};
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_RUNTIME_TEST_SUPPORT_H_
