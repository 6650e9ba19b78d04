/*
 * Turns an optional detection into a plain code, so callers have one to decode with even when
 * nothing was detected.
 */
#include "runtime/language_pick.h"

namespace rev {

namespace {

constexpr float kAcceptProbability = 0.6f;

}  // namespace

std::string accept_detection(std::optional<std::pair<std::string, float>> detected,
                             std::string_view fallback) {
  if (detected && detected->second >= kAcceptProbability) return std::move(detected->first);
  return std::string(fallback);
}

}  // namespace rev
