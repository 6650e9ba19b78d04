#ifndef REV_ENGINE_START_FAILURE_H_
#define REV_ENGINE_START_FAILURE_H_

#include <optional>
#include <string>

#include "ipc/messages.h"

namespace rev {

// Why the models could not be loaded, and how the process should end.
struct StartFailure {
  stt::ErrorCode code = stt::ErrorCode::kModelLoadFailed;
  std::string message;
  // Exit status for the process; 3 when absent.
  std::optional<int> exit_code;
};

}  // namespace rev

#endif  // REV_ENGINE_START_FAILURE_H_
