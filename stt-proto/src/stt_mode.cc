/*
 * Converts the recognition mode to its wire string and back; unknown text gives no value instead
 * of a default.
 */
#include "stt_mode.h"

namespace stt {

std::string_view to_wire(SttMode mode) {
  return mode == SttMode::kFast ? "fast" : "accurate";
}

std::optional<SttMode> stt_mode_from_wire(std::string_view text) {
  if (text == "fast") return SttMode::kFast;
  if (text == "accurate") return SttMode::kAccurate;
  return std::nullopt;
}

}  // namespace stt
