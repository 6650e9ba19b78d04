/*
 * Answers from ALSA's configuration tree alone, without opening the device.
 */
#include "capture/alsa/default_device.h"

#include <alsa/asoundlib.h>

#include "capture/alsa/quiet_errors.h"

namespace rev {

std::optional<std::string> default_input_name() {
  quiet_alsa_errors();
  snd_config_t* top = nullptr;
  if (snd_config_update_ref(&top) < 0 || top == nullptr) return std::nullopt;
  snd_config_t* node = nullptr;
  const bool defined = snd_config_search(top, "pcm.default", &node) >= 0;
  // The search result is already reduced to a bool, since node belongs to this tree.
  snd_config_unref(top);
  if (!defined) return std::nullopt;
  return std::string("default");
}

}  // namespace rev
