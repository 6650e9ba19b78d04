/*
 * Pairs an ALSA error number with the host's error code and message; -EBUSY, for example, becomes
 * kMicUnavailable.
 */
#include "capture/alsa/open_error.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <string>

namespace rev {

stt::ErrorCode open_error_code(int err) {
  return err == -EACCES ? stt::ErrorCode::kMicPermission : stt::ErrorCode::kMicUnavailable;
}

OpenError alsa_open_error(std::string_view prefix, int err) {
  return OpenError{open_error_code(err), std::string(prefix) + snd_strerror(err)};
}

}  // namespace rev
