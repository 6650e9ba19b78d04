// Whether a language detection is trusted over the fallback.
#ifndef REV_RUNTIME_LANGUAGE_PICK_H_
#define REV_RUNTIME_LANGUAGE_PICK_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace rev {

// The detected code when its probability is at least 0.6 (NaN fails),
// otherwise the fallback.
std::string accept_detection(std::optional<std::pair<std::string, float>> detected,
                             std::string_view fallback);

}  // namespace rev

#endif  // REV_RUNTIME_LANGUAGE_PICK_H_
