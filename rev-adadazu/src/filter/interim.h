// Interim texts: the newest one shown, and the stand-by text for a refused final.
#ifndef REV_FILTER_INTERIM_H_
#define REV_FILTER_INTERIM_H_

#include <cstdint>
#include <optional>
#include <string>

namespace rev {

// The newest interim text shown for an utterance.
struct LastInterim {
  uint32_t utterance = 0;
  std::string text;
};

// The stand-by text for a refused final result of `utterance`: the last
// interim text when it belongs to that utterance and is not empty, else "".
std::string promote_interim(const std::optional<LastInterim>& last_interim, uint32_t utterance);

}  // namespace rev

#endif  // REV_FILTER_INTERIM_H_
