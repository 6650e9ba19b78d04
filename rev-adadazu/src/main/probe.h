// The answer to a probe: what the sidecar can decode on.
#ifndef REV_MAIN_PROBE_H_
#define REV_MAIN_PROBE_H_

#include "ipc/messages.h"

namespace rev {

// The answer to a probe: the GPUs the engine can decode on, with their
// backend's name; without one, backend "cpu", no GPU and an empty list.
stt::Event probe_event();

}  // namespace rev

#endif  // REV_MAIN_PROBE_H_
