/*
 * Compares the wish with its last seen value first, and asks the audio layer only when the wish is
 * unchanged.
 */
#include "capture/device_change.h"

namespace rev {

bool device_change_due(const std::optional<std::string>& wanted,
                       std::optional<std::string>& last, const std::string& current,
                       InputLayer& layer) {
  if (wanted != last) {
    // Stored before returning, so one change is reported once.
    last = wanted;
    return true;
  }
  if (wanted) return *wanted != current && layer.has_input_device(*wanted);
  const std::optional<std::string> fallback = layer.default_input_name();
  return fallback && *fallback != current;
}

}  // namespace rev
