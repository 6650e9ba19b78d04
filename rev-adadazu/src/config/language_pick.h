#ifndef REV_CONFIG_LANGUAGE_PICK_H_
#define REV_CONFIG_LANGUAGE_PICK_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace rev {

// The most probable of the allowed language ids under the IEEE 754 total
// order (ties go to the later id; a positive NaN beats every number). Ids
// that are negative or outside the table are skipped; nothing when none is left.
std::optional<std::pair<int32_t, float>> restrict_argmax(std::span<const float> probabilities,
                                                         std::span<const int32_t> ids);

// The detected code when its probability is at least 0.6 (NaN fails),
// otherwise the fallback.
std::string accept_detection(std::optional<std::pair<std::string, float>> detected,
                             std::string_view fallback);

}  // namespace rev

#endif  // REV_CONFIG_LANGUAGE_PICK_H_
