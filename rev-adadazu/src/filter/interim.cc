/*
 * Compares utterance numbers so that another utterance's interim text is never returned.
 */
#include "filter/interim.h"

namespace rev {

std::string promote_interim(const std::optional<LastInterim>& last_interim, uint32_t utterance) {
  if (last_interim && last_interim->utterance == utterance) return last_interim->text;
  return {};
}

}  // namespace rev
