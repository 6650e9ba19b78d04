// Helpers for the engine's tests and benchmark: fixture paths, a reader for
// the 16-bit mono WAV fixtures, quiet library logs and one shared model load.
#ifndef REV_TESTS_SUPPORT_ENGINE_TEST_SUPPORT_H_
#define REV_TESTS_SUPPORT_ENGINE_TEST_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <whisper.h>

#include "engine/load_models.h"
#include "params/decode_plan.h"

namespace rev::testing {

inline std::string data_path(const std::string& name) {
  return std::string(REV_TEST_DATA_DIR) + "/" + name;
}

inline std::string model_path() { return data_path("micro-whisper.bin"); }
inline std::string vad_path() { return data_path("silero-vad-v6.2.0.ggml.bin"); }

// Samples of a 16 kHz mono 16-bit PCM WAV file, scaled to [-1, 1).
inline std::vector<float> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    throw std::runtime_error("not a WAV file: " + path);
  }
  bool format_ok = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size()) {
      break;
    }
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      format_ok =
          u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 16000 && u16(body + 14) == 16;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (!format_ok) {
        break;
      }
      std::vector<float> samples(size / 2);
      for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(u16(body + 2 * i)) / 32768.0f;
      }
      return samples;
    }
    at = body + size + (size & 1);
  }
  throw std::runtime_error("not a 16 kHz mono 16-bit WAV file: " + path);
}

inline void discard_log(ggml_log_level, const char*, void*) {}

// Silences whisper.cpp and ggml (their log lines are not under test).
inline void quiet_library_logs() { whisper_log_set(discard_log, nullptr); }

// Appends every library log line to a text while it lives, then silences
// the library again.
class LogCapture {
 public:
  LogCapture() { whisper_log_set(&LogCapture::append, &text_); }
  ~LogCapture() { quiet_library_logs(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::string& text() const { return text_; }

 private:
  static void append(ggml_log_level, const char* line, void* user) {
    static_cast<std::string*>(user)->append(line != nullptr ? line : "");
  }
  std::string text_;
};

// Recognition threads for the cores this process may run on (the affinity
// mask, so a pinned or containerised run does not oversubscribe its cores).
inline uint32_t test_threads() {
  size_t cores = std::thread::hardware_concurrency();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    cores = static_cast<size_t>(CPU_COUNT(&set));
  }
  return stt::threads_for(cores, false);
}

// The test models, loaded once per program (fast mode, CPU).
inline LoadedModels& shared_models() {
  static std::optional<LoadedModels> models = [] {
    quiet_library_logs();
    auto loaded = load_models(model_path(), vad_path(), stt::SttMode::kFast, false, test_threads());
    if (!loaded) {
      throw std::runtime_error("test models failed to load: " + loaded.error().message);
    }
    return std::optional<LoadedModels>(std::move(*loaded));
  }();
  return *models;
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_ENGINE_TEST_SUPPORT_H_
