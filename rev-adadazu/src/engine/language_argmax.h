// The most probable language among those allowed, from the model's table.
#ifndef REV_ENGINE_LANGUAGE_ARGMAX_H_
#define REV_ENGINE_LANGUAGE_ARGMAX_H_

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace rev {

// The most probable of the allowed language ids under the IEEE 754 total
// order (ties go to the later id; a positive NaN beats every number). Ids
// that are negative or outside the table are skipped; nothing when none is left.
std::optional<std::pair<int32_t, float>> restrict_argmax(std::span<const float> probabilities,
                                                         std::span<const int32_t> ids);

}  // namespace rev

#endif  // REV_ENGINE_LANGUAGE_ARGMAX_H_
