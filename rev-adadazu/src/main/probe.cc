#include "main/probe.h"

#include <string>

namespace rev {

stt::Event probe_event() { return stt::Event{stt::ProbeEvent{std::string(kBackend), false, {}}}; }

}  // namespace rev
