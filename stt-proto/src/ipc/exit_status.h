// The exit statuses of rev-adadazu, the one table both sides read: the
// worker ends with them, the host explains them.
#ifndef STT_PROTO_IPC_EXIT_STATUS_H_
#define STT_PROTO_IPC_EXIT_STATUS_H_

#include <string_view>

// Header-only and free of code until used: the start-up CPU check, built
// for the x86-64 baseline, includes it before anything else has run.
namespace stt {

// Why the process ended. An integer by nature (the number the host sees),
// so the names convert to int where a status is returned or exited with.
enum ExitStatus : int {
  kExitNormal = 0,
  // A command-line error, or a WAV file that cannot be used.
  kExitBadInput = 2,
  kExitModel = 3,
  kExitMicrophone = 4,
  kExitGpu = 5,
  // The WAV run's failed warm-up shares the GPU's status.
  kExitWavWarmUp = kExitGpu,
  // A failed warm-up in a live start.
  kExitWarmUp = 6,
  kExitCpuUnsupported = 7,
};

// What an exit status means, in words ("model problem"); "unknown status"
// for a number the process never ends with.
constexpr std::string_view exit_meaning(int status) {
  switch (status) {
    case kExitNormal: return "normal end";
    case kExitBadInput: return "command-line error, or a WAV file that cannot be used";
    case kExitModel: return "model problem";
    case kExitMicrophone: return "microphone problem";
    case kExitGpu: return "GPU problem, or a failed warm-up in the WAV run";
    case kExitWarmUp: return "failed warm-up in a live start";
    case kExitCpuUnsupported: return "the CPU lacks instructions this build needs";
  }
  return "unknown status";
}

}  // namespace stt

#endif  // STT_PROTO_IPC_EXIT_STATUS_H_
