/*
 * Installs a do-nothing error handler in libasound, once per process even when several threads
 * call at the same time.
 */
#include "capture/alsa/quiet_errors.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace rev {

namespace {

void silent_handler(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void quiet_alsa_errors() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(silent_handler); });
}

}  // namespace rev
