// The record of a failed start: its error code, message and exit status.
#ifndef REV_ENGINE_START_FAILURE_H_
#define REV_ENGINE_START_FAILURE_H_

#include <string>

#include "ipc/exit_status.h"
#include "ipc/messages.h"

namespace rev {

// Why a start failed (the models could not be loaded, say), and how the
// process should end.
struct StartFailure {
  stt::ErrorCode code = stt::ErrorCode::kModelLoadFailed;
  std::string message;
  // Exit status for the process.
  stt::ExitStatus exit_code = stt::kExitModel;
};

}  // namespace rev

#endif  // REV_ENGINE_START_FAILURE_H_
