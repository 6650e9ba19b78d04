// The messages between host and sidecar: commands, events and error codes.
#ifndef STT_PROTO_IPC_MESSAGES_H_
#define STT_PROTO_IPC_MESSAGES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "stt_mode.h"

namespace stt {

// Error codes shared with the host, in wire order.
enum class ErrorCode {
  kBadCommand,
  kModelMissing,
  kModelLoadFailed,
  kGpuInitFailed,
  kMicUnavailable,
  kMicPermission,
  kMicSilent,
  kDecodeFailed,
  kModeChangeRequiresRestart,
  kEngineCrashed,
};

// Wire string, e.g. "mode_change_requires_restart".
std::string_view to_wire(ErrorCode code);
// Program name used in diagnostic lines, e.g. "ModeChangeRequiresRestart".
std::string_view program_name(ErrorCode code);

enum class SidecarState { kIdle, kStarting, kListening, kError };

// Wire string: "idle", "starting", "listening" or "error".
std::string_view to_wire(SidecarState state);

struct InputDevice {
  std::string name;
  bool is_default = false;
};

struct GpuDevice {
  std::string name;
  uint64_t vram_mb = 0;
};

// ---- Commands (host to sidecar) ----

struct StartCommand {
  SttMode mode = SttMode::kAccurate;
  std::vector<std::string> languages;
  std::string prompt;
  std::string model_path;
  std::string vad_model_path;
  int32_t threads = 0;
  bool use_gpu = false;
  std::optional<std::string> device;
  std::vector<std::string> fixed_words;
};

struct UpdateCommand {
  SttMode mode = SttMode::kAccurate;
  std::vector<std::string> languages;
  std::string prompt;
  std::optional<std::string> device;
  std::vector<std::string> fixed_words;
};

struct StopCommand {};
struct ProbeCommand {};

using Command = std::variant<StartCommand, UpdateCommand, StopCommand, ProbeCommand>;

// ---- Events (sidecar to host) ----

struct ReadyEvent {
  std::string backend;
  std::optional<std::string> device_name;
  std::string whisper_version;
  uint64_t warm_up_ms = 0;
};

struct StateEvent {
  SidecarState state = SidecarState::kIdle;
  std::optional<std::string> device_name;
  std::optional<std::string> message;
  std::optional<ErrorCode> code;
};

struct TranscriptEvent {
  uint32_t utterance_id = 0;
  std::string text;
  bool is_final = false;
  std::string language;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
};

struct LevelEvent {
  float rms = 0.0f;
};

struct ErrorEvent {
  ErrorCode code = ErrorCode::kBadCommand;
  std::string message;
};

struct ProbeEvent {
  std::string backend;
  bool gpu = false;
  std::vector<GpuDevice> devices;
};

struct InputDevicesEvent {
  std::vector<InputDevice> devices;
};

struct Event {
  std::variant<ReadyEvent, StateEvent, TranscriptEvent, LevelEvent, ErrorEvent,
               ProbeEvent, InputDevicesEvent>
      body;

  // The event as one JSON line: keys in wire order, no white space, "\n" at
  // the end. Absent optional values are written as null. String bytes that
  // are not UTF-8 are written as U+FFFD, one for each maximal ill-formed
  // sequence, so every line is JSON the host can read. Never fails.
  std::string to_line() const;

  bool is_level() const { return std::holds_alternative<LevelEvent>(body); }
};

}  // namespace stt

#endif  // STT_PROTO_IPC_MESSAGES_H_
