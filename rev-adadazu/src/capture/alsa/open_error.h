// The host's code and text for an ALSA error on the way to a running stream.
#ifndef REV_CAPTURE_ALSA_OPEN_ERROR_H_
#define REV_CAPTURE_ALSA_OPEN_ERROR_H_

#include <string_view>

#include "capture/input_stream.h"
#include "ipc/messages.h"

namespace rev {

// The code for ALSA's error number `err` (negative, as libasound returns
// it): MicPermission for -EACCES, the system refusing this user the device
// ("Permission denied"); MicUnavailable for any other, -EPERM ("Operation
// not permitted") included.
stt::ErrorCode open_error_code(int err);

// `prefix` followed by ALSA's text for `err` (snd_strerror), with its code.
OpenError alsa_open_error(std::string_view prefix, int err);

}  // namespace rev

#endif  // REV_CAPTURE_ALSA_OPEN_ERROR_H_
