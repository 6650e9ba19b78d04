/*
 * Packs the engine's backend name and GPU list into one probe event.
 */
#include "main/probe.h"

#include <utility>
#include <vector>

#include "engine/gpu_device.h"

namespace rev {

stt::Event probe_event() {
  std::vector<stt::GpuDevice> devices = gpu_devices();
  // Taken before the list is moved from below.
  const bool gpu = !devices.empty();
  return stt::Event{stt::ProbeEvent{gpu_backend_name(), gpu, std::move(devices)}};
}

}  // namespace rev
