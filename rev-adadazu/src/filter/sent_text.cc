#include "filter/sent_text.h"

#include "filter/brand.h"
#include "filter/fixed_words.h"

namespace rev {

std::string text_to_send(std::string_view accepted, std::span<const std::string> fixed_words) {
  std::string corrected = correct_fixed_words(accepted, fixed_words);
  // A brand-normalised text stays as it is when normalised again.
  if (corrected == accepted) return corrected;
  return normalize_brand(corrected);
}

}  // namespace rev
