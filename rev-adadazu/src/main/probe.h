#ifndef REV_MAIN_PROBE_H_
#define REV_MAIN_PROBE_H_

#include <string_view>

#include "engine/version.h"
#include "ipc/messages.h"

namespace rev {

// The answer to a probe: this build's backend, no GPU and no GPU devices.
stt::Event probe_event();

}  // namespace rev

#endif  // REV_MAIN_PROBE_H_
