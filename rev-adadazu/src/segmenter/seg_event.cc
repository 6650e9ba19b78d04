/*
 * Names an offset reason in fixed text; the returned view points at a string literal, so it stays
 * valid.
 */
#include "segmenter/seg_event.h"

namespace rev {

std::string_view debug_form(OffsetReason reason) {
  switch (reason) {
    case OffsetReason::kSilence: return "Silence";
    case OffsetReason::kMaxLength: return "MaxLength";
    case OffsetReason::kStop: return "Stop";
  }
  return "Silence";
}

}  // namespace rev
