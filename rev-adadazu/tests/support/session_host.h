// Live sessions of the built program, driven as the host drives them: test
// microphones playing the WAV fixtures in real time, the commands written
// to stdin and the events read back from stdout as JSON.
#ifndef REV_TESTS_SUPPORT_SESSION_HOST_H_
#define REV_TESTS_SUPPORT_SESSION_HOST_H_

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/alsa_config.h"
#include "support/process_runner.h"
#include "support/test_audio.h"
#include "support/test_mics.h"

namespace rev::testing {

using nlohmann::json;

inline std::string data_file(const std::string& name) {
  return std::string(REV_TEST_DATA_DIR) + "/" + name;
}
inline const std::string& model_file() {
  static const std::string path = data_file("micro-whisper.bin");
  return path;
}
inline const std::string& vad_file() {
  static const std::string path = data_file("silero-vad-v6.2.0.ggml.bin");
  return path;
}

// The expected final transcripts of a fixture (fixtures.json).
inline std::vector<std::string> expected_finals(const std::string& file) {
  std::ifstream in(data_file("fixtures.json"));
  for (const json& entry : json::parse(in)) {
    if (entry["file"] == file) return entry["expected_segments"];
  }
  throw std::runtime_error("no fixture " + file);
}

// What a test microphone plays: 16 kHz pieces laid end to end, stored in
// the device's own rate and channel count.
class MicSource {
 public:
  // Digital silence.
  MicSource& silence(double seconds) {
    samples_.insert(samples_.end(), static_cast<size_t>(seconds * 16000), 0.0f);
    return *this;
  }
  // White noise whose RMS is `dbfs` (uniform samples, a fixed seed).
  MicSource& noise(double seconds, double dbfs) {
    const float amplitude = static_cast<float>(std::pow(10.0, dbfs / 20.0) * std::sqrt(3.0));
    uint32_t state = 12345;
    for (size_t i = 0; i < static_cast<size_t>(seconds * 16000); ++i) {
      state = state * 1664525u + 1013904223u;
      samples_.push_back(amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f));
    }
    return *this;
  }
  MicSource& fixture(const std::string& file) {
    const std::vector<float> s = read_wav_mono16(data_file(file));
    samples_.insert(samples_.end(), s.begin(), s.end());
    return *this;
  }
  // Length so far.
  double seconds() const { return samples_.size() / 16000.0; }

  // Writes the frames for a device of `rate` Hz and `channels` channels
  // (S16_LE) and returns the path.
  std::string write(const std::string& path, unsigned rate = 48000, unsigned channels = 2) const {
    const std::vector<float> at_rate =
        rate == 16000 ? samples_ : convert_rate(samples_, 16000, rate);
    write_raw(path, to_s16_frames(at_rate, channels));
    return path;
  }

 private:
  std::vector<float> samples_;
};

// A 48 kHz stereo microphone that plays `source` once and then delivers
// digital silence.
inline TestMic playing_mic(const std::string& name, const std::string& source) {
  return {.name = name, .format = "S16_LE", .rate = 48000, .channels = 2, .source = source,
          .at_end = "silence"};
}

// The start command with the test models; `fields` replace or add members.
inline json start_command(const json& fields = json::object()) {
  json command = {{"cmd", "start"},        {"mode", "fast"},           {"languages", {"ko"}},
                  {"prompt", ""},          {"modelPath", model_file()}, {"vadModelPath", vad_file()},
                  {"threads", 0},          {"useGpu", false}};
  command.update(fields);
  return command;
}

inline json update_command(const json& fields = json::object()) {
  json command = {{"cmd", "update"}, {"mode", "fast"}, {"languages", {"ko"}}, {"prompt", ""}};
  command.update(fields);
  return command;
}

inline json state_event(const std::string& state, const json& device, const json& message,
                        const json& code = nullptr) {
  return {{"event", "state"}, {"state", state}, {"deviceName", device}, {"message", message},
          {"code", code}};
}

inline bool is_final(const json& e) { return e["event"] == "transcript" && e["isFinal"] == true; }
inline bool is_state(const json& e, const std::string& state) {
  return e["event"] == "state" && e["state"] == state;
}

// An ALSA set-up whose only device, "desk mic" (also the default), plays
// `source`.
struct OneMic {
  explicit OneMic(const MicSource& source) {
    config.write(plugin_type() +
                 pcm(playing_mic("desk mic", source.write(config.dir().file("mic.raw")))) +
                 default_is("desk mic"));
  }
  AlsaConfig config;
};

// The built program in sidecar mode with its events recorded as they come.
class Host {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Host(ProcessOptions options) : process_(start(std::move(options))) {}

  // The program reading `config` instead of the machine's ALSA set-up.
  static ProcessOptions options(const AlsaConfig& config) {
    return {.program = REV_BINARY,
            .set_env = {{"ALSA_CONFIG_PATH", config.path()}},
            .unset_env = {"TOVI_STT_DUMP"}};
  }

  void send(const json& command) {
    ASSERT_TRUE(process_.write_stdin(command.dump() + "\n")) << "stdin closed: " << command;
  }

  // Reads events until one satisfies `match` and returns it; fails the test
  // (and returns nothing) when stdout ends or `timeout` passes first.
  std::optional<json> wait_for(const std::function<bool(const json&)>& match, const char* what,
                               Ms timeout = Ms(30000)) {
    const auto until = Clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<Ms>(until - Clock::now());
      std::optional<std::string> line = process_.read_line(std::max(left, Ms(0)));
      if (!line) {
        ADD_FAILURE() << "no event " << what << "; events so far:\n"
                      << summary() << "stderr:\n" << process_.err();
        return std::nullopt;
      }
      json event = json::parse(*line);
      events_.push_back({Clock::now(), event});
      if (match(event)) return event;
    }
  }

  // Waits until stderr holds `text` (at or after byte `from` of err());
  // fails the test otherwise.
  bool wait_log(const std::string& text, Ms timeout = Ms(30000), size_t from = 0) {
    const bool seen = process_.wait_stderr(text, timeout, from);
    EXPECT_TRUE(seen) << "no line " << text << " on stderr:\n" << process_.err();
    return seen;
  }

  // Closes stdin, collects the rest and returns how the program ended.
  ExitStatus finish(Ms timeout = Ms(60000)) {
    RunResult rest = process_.finish(timeout);
    size_t begin = 0;
    for (size_t nl = rest.out.find('\n'); nl != std::string::npos; nl = rest.out.find('\n', begin)) {
      events_.push_back({Clock::now(), json::parse(rest.out.substr(begin, nl - begin))});
      begin = nl + 1;
    }
    EXPECT_EQ(begin, rest.out.size()) << "unterminated last line";
    return rest.status;
  }

  // Every event so far, in order, without level events unless asked for.
  std::vector<json> events(bool with_levels = false) const {
    std::vector<json> all;
    for (const Seen& seen : events_) {
      if (with_levels || seen.event["event"] != "level") all.push_back(seen.event);
    }
    return all;
  }
  std::vector<json> finals() const {
    std::vector<json> picked;
    for (const Seen& seen : events_) {
      if (is_final(seen.event)) picked.push_back(seen.event);
    }
    return picked;
  }
  // When the event at `index` of events(true) was read.
  Clock::time_point read_at(size_t index) const { return events_.at(index).at; }

  const std::string& err() const { return process_.err(); }
  pid_t pid() const { return process_.pid(); }
  Process& process() { return process_; }

  std::string summary() const {
    std::string text;
    for (const json& e : events()) text += e.dump() + "\n";
    return text;
  }

 private:
  struct Seen {
    Clock::time_point at;
    json event;
  };

  static Process start(ProcessOptions options) {
    auto process = Process::start(options);
    if (!process) throw std::runtime_error(process.error());
    return std::move(*process);
  }

  Process process_;
  std::vector<Seen> events_;
};

// The device names of the listening states so far, in order: one per
// start and one per device switch. Warnings (states with a code) are left
// out, and so is the plain state on the same device that clears one.
inline std::vector<std::string> listening_devices(const Host& host) {
  std::vector<std::string> names;
  std::optional<json> warned_on;
  for (const json& e : host.events()) {
    if (!is_state(e, "listening")) continue;
    if (e["code"] != nullptr) {
      warned_on = e["deviceName"];
    } else if (warned_on && *warned_on == e["deviceName"]) {
      warned_on.reset();
    } else {
      warned_on.reset();
      names.push_back(e["deviceName"]);
    }
  }
  return names;
}

// The texts of transcript events.
inline std::vector<std::string> texts(const std::vector<json>& transcripts) {
  std::vector<std::string> out;
  for (const json& t : transcripts) out.push_back(t["text"]);
  return out;
}

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_SESSION_HOST_H_
