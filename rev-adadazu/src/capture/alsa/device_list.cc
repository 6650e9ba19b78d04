/*
 * Builds the input device list from ALSA's PCM hints, keeping readable names whose capture probe
 * reports an offer, with the default device first.
 */
#include "capture/input_layer.h"

#include <algorithm>
#include <optional>
#include <string>

#include "capture/alsa/capture_probe.h"
#include "capture/alsa/default_device.h"
#include "capture/alsa/pcm_hints.h"

namespace rev {

std::vector<stt::InputDevice> list_input_devices() {
  const std::optional<std::string> default_name = default_input_name();
  std::vector<stt::InputDevice> devices;
  std::optional<std::vector<PcmHint>> hints = input_pcm_hints();
  if (!hints) return devices;
  for (PcmHint& hint : *hints) {
    if (!hint.readable || !probe_capture(hint.name).offers) continue;
    // Compared before the next line moves the name out of the hint.
    const bool is_default = default_name && *default_name == hint.name;
    devices.push_back(stt::InputDevice{std::move(hint.name), is_default});
  }
  // Stable, so the others keep ALSA's order: A, default, B becomes default, A, B.
  std::stable_sort(devices.begin(), devices.end(),
                   [](const stt::InputDevice& a, const stt::InputDevice& b) {
                     return a.is_default && !b.is_default;
                   });
  return devices;
}

}  // namespace rev
