#ifndef REV_CAPTURE_ALSA_OPEN_ERROR_H_
#define REV_CAPTURE_ALSA_OPEN_ERROR_H_

#include <string_view>

#include "ipc/messages.h"

namespace rev {

// The code of a failed first open: MicPermission when the message, lower-
// cased, contains "permission", "denied" or "access"; MicUnavailable
// otherwise.
stt::ErrorCode open_failure_code(std::string_view message);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_OPEN_ERROR_H_
