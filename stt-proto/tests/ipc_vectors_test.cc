// The shared protocol vectors (stt-proto/vectors), which the Rust and
// TypeScript clients read too: each command line reads as its record or is
// refused with the answer given, and each event record writes its line.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ipc/command_reader.h"
#include "ipc/messages.h"
#include "stt_mode.h"

namespace stt {
namespace {

using nlohmann::json;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros can't return from a function that
// yields a value. A file that can't be opened therefore gives an empty vector, and both tests stop
// on their own ASSERT_FALSE(empty()). Blank lines are skipped, since json::parse throws on empty
// text.
std::vector<json> read_vectors(const std::string& file) {
  std::ifstream in(std::string(STT_PROTO_VECTORS_DIR) + "/" + file);
  EXPECT_TRUE(in) << "cannot open " << file;
  std::vector<json> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

std::optional<std::string> opt_string(const json& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

// Finds the code by writing each enumerator and comparing, so to_wire stays the one source of the
// names. The loop needs the codes to run without gaps from 0 and kEngineCrashed to be the last: a
// code added after it would not be found.
ErrorCode code_of(const json& v) {
  for (int i = 0; i <= static_cast<int>(ErrorCode::kEngineCrashed); ++i) {
    if (to_wire(static_cast<ErrorCode>(i)) == v.get<std::string>()) return static_cast<ErrorCode>(i);
  }
  // Marks the test as failed but lets it run on, so the value returned next is only a filler.
  ADD_FAILURE() << "no error code " << v;
  return ErrorCode::kBadCommand;
}

SidecarState state_of(const json& v) {
  for (SidecarState s : {SidecarState::kIdle, SidecarState::kStarting, SidecarState::kListening,
                         SidecarState::kError}) {
    if (to_wire(s) == v.get<std::string>()) return s;
  }
  ADD_FAILURE() << "no state " << v;
  return SidecarState::kIdle;
}

// A command record as the reader's result; records hold every field.
json record_of(const Command& command) {
  return std::visit(
      [](const auto& c) -> json {
        using T = std::decay_t<decltype(c)>;
        // An absent device becomes an explicit JSON null, so the vector's record must carry the
        // "device" key with null rather than leave it out.
        auto device = [](const std::optional<std::string>& d) { return d ? json(*d) : json(); };
        std::string mode;
        // Must be if constexpr: the lambda is instantiated for each command type, and c.mode has
        // to compile only where it exists.
        if constexpr (std::is_same_v<T, StartCommand> || std::is_same_v<T, UpdateCommand>) {
          mode = to_wire(c.mode);
        }
        if constexpr (std::is_same_v<T, StartCommand>) {
          return {{"cmd", "start"},          {"mode", mode},
                  {"languages", c.languages}, {"prompt", c.prompt},
                  {"modelPath", c.model_path}, {"vadModelPath", c.vad_model_path},
                  {"threads", c.threads},     {"useGpu", c.use_gpu},
                  {"device", device(c.device)}, {"fixedWords", c.fixed_words}};
        } else if constexpr (std::is_same_v<T, UpdateCommand>) {
          return {{"cmd", "update"},          {"mode", mode},   {"languages", c.languages},
                  {"prompt", c.prompt},       {"device", device(c.device)},
                  {"fixedWords", c.fixed_words}};
        } else if constexpr (std::is_same_v<T, StopCommand>) {
          return {{"cmd", "stop"}};
        } else {
          // Takes whatever alternative is left, so a new command type needs its own branch above
          // or it would be recorded as a probe.
          return {{"cmd", "probe"}};
        }
      },
      command);
}

Event event_of(const json& r) {
  const std::string tag = r.at("event");
  if (tag == "ready") {
    return {ReadyEvent{r.at("backend"), opt_string(r.at("deviceName")), r.at("whisperVersion"),
                       r.at("warmUpMs")}};
  }
  if (tag == "state") {
    std::optional<ErrorCode> code;
    // The null check comes first because code_of reads the value as a string, which throws on
    // null.
    if (!r.at("code").is_null()) code = code_of(r.at("code"));
    return {StateEvent{state_of(r.at("state")), opt_string(r.at("deviceName")),
                       opt_string(r.at("message")), code}};
  }
  if (tag == "transcript") {
    return {TranscriptEvent{r.at("utteranceId"), r.at("text"), r.at("isFinal"), r.at("language"),
                            r.at("startMs"), r.at("endMs")}};
  }
  if (tag == "level") {
    const json& rms = r.at("rms");
    // JSON has no NaN, so a null rms in the record stands for a NaN level in the event.
    return {LevelEvent{rms.is_null() ? std::numeric_limits<float>::quiet_NaN()
                                     : static_cast<float>(rms.get<double>())}};
  }
  if (tag == "error") return {ErrorEvent{code_of(r.at("code")), r.at("message")}};
  if (tag == "probe") {
    std::vector<GpuDevice> devices;
    for (const json& d : r.at("devices")) devices.push_back({d.at("name"), d.at("vramMb")});
    return {ProbeEvent{r.at("backend"), r.at("gpu"), devices}};
  }
  // Reached by any tag not matched above, so a new event needs its branch before this point.
  std::vector<InputDevice> devices;
  for (const json& d : r.at("devices")) devices.push_back({d.at("name"), d.at("isDefault")});
  return {InputDevicesEvent{devices}};
}

TEST(ProtocolVectors, CommandLinesReadAsTheirRecordsOrAreRefusedWithTheirAnswers) {
  const std::vector<json> vectors = read_vectors("commands.jsonl");
  ASSERT_FALSE(vectors.empty());
  for (const json& v : vectors) {
    const std::string line = v.at("line");
    const auto command = read_command(line);
    if (v.contains("command")) {
      // ASSERT, because the record is dereferenced next. The streamed error() is evaluated only if
      // the check fails, when there is an error to read.
      ASSERT_TRUE(command.has_value()) << v["name"] << ": " << command.error();
      // Compares parsed JSON, so key order doesn't matter here, unlike the text comparison for
      // answers and events.
      EXPECT_EQ(record_of(*command), v["command"]) << v["name"];
    } else {
      ASSERT_FALSE(command.has_value()) << v["name"];
      // The answer is the error event the command loop sends for the line.
      const Event answer{ErrorEvent{ErrorCode::kBadCommand, command.error()}};
      // getline and the JSON string leave no line end in the vector, while to_line ends its line
      // with one, hence the added "\n".
      EXPECT_EQ(answer.to_line(), v.at("answer").get<std::string>() + "\n") << v["name"];
    }
  }
}

TEST(ProtocolVectors, EventRecordsWriteTheirLinesByteForByte) {
  const std::vector<json> vectors = read_vectors("events.jsonl");
  ASSERT_FALSE(vectors.empty());
  for (const json& v : vectors) {
    // A vector without "written" counts as false and is skipped, so a new event line is checked
    // only once it sets the flag to true.
    if (!v.value("written", false)) continue;  // lines only a reader meets
    EXPECT_EQ(event_of(v.at("event")).to_line(), v.at("line").get<std::string>() + "\n")
        << v["name"];
  }
}

}  // namespace
}  // namespace stt
