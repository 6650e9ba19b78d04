/*
 * Walks ALSA's PCM hints in order and returns the first that passes every test.
 */
#include "capture/device_lookup.h"

#include "capture/alsa_hints.h"

namespace rev {

std::optional<std::string> find_input_device(const std::string& name) {
  std::optional<std::vector<PcmHint>> hints = input_pcm_hints();
  if (!hints) return std::nullopt;
  for (const PcmHint& hint : *hints) {
    // offers_capture comes last because it is the costly test.
    if (hint.readable && hint.name == name && offers_capture(hint.name)) return hint.name;
  }
  return std::nullopt;
}

}  // namespace rev
