/*
 * Pins the exact text that Event::to_line() writes, because a reader of the line protocol sees
 * these bytes and not the structs. Tables pair an input with its expected text and compare whole
 * strings, so key order, spacing, nulls and the closing newline all count. Further tables cover
 * string escapes and float spelling, each carried by one simple event, and the enumerator names,
 * which are asked for directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ipc/messages.h"

namespace stt {
namespace {

// Takes a float and keeps it one up to the event. Widened to double, 0.1f would have
// 0.10000000149011612 as its shortest text instead of 0.1.
std::string level_line(float rms) { return Event{LevelEvent{rms}}.to_line(); }

// Unset optional fields are written as null, not left out, and empty lists as []. LevelEvent is
// covered by RmsShortestText instead.
TEST(EventLine, EveryVariantInWireOrder) {
  // utteranceId is tried at 2^32-1 and warmUpMs at 2^64-1. The second lies above 2^53, so a writer
  // that passed it through a double would print 18446744073709551616 and fail.
  const std::pair<Event, std::string> cases[] = {
      {Event{StateEvent{SidecarState::kIdle}},
       R"({"event":"state","state":"idle","deviceName":null,"message":null,"code":null})"},
      {Event{StateEvent{SidecarState::kError, "USB Mic", "mic gone", ErrorCode::kMicUnavailable}},
       R"({"event":"state","state":"error","deviceName":"USB Mic","message":"mic gone","code":"mic_unavailable"})"},
      {Event{StateEvent{SidecarState::kStarting, std::nullopt, "loading model", std::nullopt}},
       R"({"event":"state","state":"starting","deviceName":null,"message":"loading model","code":null})"},
      {Event{StateEvent{SidecarState::kListening}},
       R"({"event":"state","state":"listening","deviceName":null,"message":null,"code":null})"},
      {Event{ReadyEvent{"cpu", std::nullopt, "1.9.1", 1234}},
       R"({"event":"ready","backend":"cpu","deviceName":null,"whisperVersion":"1.9.1","warmUpMs":1234})"},
      {Event{ReadyEvent{"cpu", "default", "1.9.1", 18446744073709551615ull}},
       R"({"event":"ready","backend":"cpu","deviceName":"default","whisperVersion":"1.9.1","warmUpMs":18446744073709551615})"},
      {Event{TranscriptEvent{4294967295u, "안녕", true, "ko", 0, 1500}},
       R"({"event":"transcript","utteranceId":4294967295,"text":"안녕","isFinal":true,"language":"ko","startMs":0,"endMs":1500})"},
      {Event{TranscriptEvent{1, "", false, "en", 10, 20}},
       R"({"event":"transcript","utteranceId":1,"text":"","isFinal":false,"language":"en","startMs":10,"endMs":20})"},
      {Event{ErrorEvent{ErrorCode::kBadCommand, "missing field `cmd` at line 1 column 2"}},
       R"({"event":"error","code":"bad_command","message":"missing field `cmd` at line 1 column 2"})"},
      {Event{ProbeEvent{"cpu", false, {}}},
       R"({"event":"probe","backend":"cpu","gpu":false,"devices":[]})"},
      {Event{ProbeEvent{"cuda", true, {{"A", 8192}, {"B", 0}}}},
       R"({"event":"probe","backend":"cuda","gpu":true,"devices":[{"name":"A","vramMb":8192},{"name":"B","vramMb":0}]})"},
      {Event{InputDevicesEvent{}}, R"({"event":"input_devices","devices":[]})"},
      {Event{InputDevicesEvent{{{"default", true}, {"hw:1,0", false}}}},
       R"({"event":"input_devices","devices":[{"name":"default","isDefault":true},{"name":"hw:1,0","isDefault":false}]})"},
  };
  for (const auto& [event, line] : cases) EXPECT_EQ(event.to_line(), line + "\n");
}

TEST(EventLine, StringEscapes) {
  // The right-hand sides are mostly raw literals, so their backslashes are output bytes. The
  // control-character row gives its length of 4 because a plain C string would end at the leading
  // NUL and test an empty message.
  const std::pair<std::string, std::string> cases[] = {
      {"say \"hi\"\n한국어", R"(say \"hi\"\n한국어)"},
      {"a\\b/c", R"(a\\b/c)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string("\0\x01\x0b\x1f", 4), R"(\u0000\u0001\u000b\u001f)"},
      {"\x7f", "\x7f"},
      {"\xc3\xa9\xf0\x9f\x8e\xa4", "\xc3\xa9\xf0\x9f\x8e\xa4"},
  };
  for (const auto& [text, escaped] : cases) {
    const Event event{ErrorEvent{ErrorCode::kDecodeFailed, text}};
    EXPECT_EQ(event.to_line(),
              R"({"event":"error","code":"decode_failed","message":")" + escaped + "\"}\n");
  }
}

TEST(EventLine, RmsShortestText) {
  // The most negative float is -max; numeric_limits::min() is the smallest positive normal value,
  // used in its own row below.
  const float max = std::numeric_limits<float>::max();
  const std::pair<float, std::string> cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {100.0f, "100.0"},
      {12.34f, "12.34"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {0.001f, "0.001"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {1e16f, "1e16"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1.5e13f, "1.5e13"},
      {1234567.9f, "1234567.9"},
      {123456.79f, "123456.79"},
      {0.033333335f, "0.033333335"},
      {max, "3.4028235e38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {-0.25f, "-0.25"},
      {-1e-7f, "-1e-7"},
      {-max, "-3.4028235e38"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [rms, text] : cases) {
    EXPECT_EQ(level_line(rms), R"({"event":"level","rms":)" + text + "}\n") << text;
  }
}

// Each error code has two independent spellings, snake case from to_wire() and the enumerator
// without its k from program_name(), so a new code needs both.
TEST(EventLine, EnumerationNames) {
  const std::tuple<ErrorCode, std::string_view, std::string_view> codes[] = {
      {ErrorCode::kBadCommand, "bad_command", "BadCommand"},
      {ErrorCode::kModelMissing, "model_missing", "ModelMissing"},
      {ErrorCode::kModelLoadFailed, "model_load_failed", "ModelLoadFailed"},
      {ErrorCode::kGpuInitFailed, "gpu_init_failed", "GpuInitFailed"},
      {ErrorCode::kMicUnavailable, "mic_unavailable", "MicUnavailable"},
      {ErrorCode::kMicPermission, "mic_permission", "MicPermission"},
      {ErrorCode::kMicSilent, "mic_silent", "MicSilent"},
      {ErrorCode::kDecodeFailed, "decode_failed", "DecodeFailed"},
      {ErrorCode::kModeChangeRequiresRestart, "mode_change_requires_restart",
       "ModeChangeRequiresRestart"},
      {ErrorCode::kEngineCrashed, "engine_crashed", "EngineCrashed"},
  };
  for (const auto& [code, wire, program] : codes) {
    EXPECT_EQ(to_wire(code), wire);
    EXPECT_EQ(program_name(code), program);
  }
  EXPECT_EQ(to_wire(SidecarState::kIdle), "idle");
  EXPECT_EQ(to_wire(SidecarState::kStarting), "starting");
  EXPECT_EQ(to_wire(SidecarState::kListening), "listening");
  EXPECT_EQ(to_wire(SidecarState::kError), "error");
}

}  // namespace
}  // namespace stt
