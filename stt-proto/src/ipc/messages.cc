/*
 * Turns error codes and sidecar states into fixed strings for the wire and for diagnostic lines,
 * codes through a table and states through a switch. The returned views point at string literals,
 * so they stay valid for the whole run.
 */
#include "ipc/messages.h"

namespace stt {

namespace {

struct ErrorCodeNames {
  std::string_view wire;
  std::string_view program;
};

// Indexed by ErrorCode, in declaration order.
constexpr ErrorCodeNames kErrorCodeNames[] = {
    {"bad_command", "BadCommand"},
    {"model_missing", "ModelMissing"},
    {"model_load_failed", "ModelLoadFailed"},
    {"gpu_init_failed", "GpuInitFailed"},
    {"mic_unavailable", "MicUnavailable"},
    {"mic_permission", "MicPermission"},
    {"mic_silent", "MicSilent"},
    {"decode_failed", "DecodeFailed"},
    {"mode_change_requires_restart", "ModeChangeRequiresRestart"},
    {"engine_crashed", "EngineCrashed"},
};

}  // namespace

// The index is not checked: a new enumerator needs a row at its own position. kMicSilent is 6 and
// gives "mic_silent".
std::string_view to_wire(ErrorCode code) {
  return kErrorCodeNames[static_cast<int>(code)].wire;
}

std::string_view program_name(ErrorCode code) {
  return kErrorCodeNames[static_cast<int>(code)].program;
}

std::string_view to_wire(SidecarState state) {
  switch (state) {
    case SidecarState::kIdle:
      return "idle";
    case SidecarState::kStarting:
      return "starting";
    case SidecarState::kListening:
      return "listening";
    case SidecarState::kError:
      return "error";
  }
  // Reached only by a value that is none of the enumerators.
  return "error";
}

}  // namespace stt
