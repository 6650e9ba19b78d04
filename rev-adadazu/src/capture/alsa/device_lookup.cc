/*
 * Walks the PCM hints for exact name matches and returns the first that probes as usable, else the
 * first open error among them.
 */
#include "capture/alsa/device_lookup.h"

#include "capture/alsa/capture_probe.h"
#include "capture/alsa/pcm_hints.h"

namespace rev {

DeviceLookup find_input_device(const std::string& name) {
  DeviceLookup found;
  std::optional<std::vector<PcmHint>> hints = input_pcm_hints();
  if (!hints) return found;
  for (const PcmHint& hint : *hints) {
    if (!hint.readable || hint.name != name) continue;
    const CaptureProbe probe = probe_capture(hint.name);
    if (!probe.offers) continue;
    // A usable duplicate wins over an earlier match's error.
    if (probe.unusable == 0) return DeviceLookup{hint.name, 0};
    if (found.unusable == 0) found.unusable = probe.unusable;
  }
  return found;
}

}  // namespace rev
