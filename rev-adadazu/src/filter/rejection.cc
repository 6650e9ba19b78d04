/*
 * Turns each rejection reason into fixed text, the enumerator without its leading k; a value with
 * no case here comes out as "Unknown".
 */
#include "filter/rejection.h"

namespace rev {

std::string_view display(Rejection rejection) {
  switch (rejection) {
    case Rejection::kEmpty: return "Empty";
    case Rejection::kTooFast: return "TooFast";
    case Rejection::kLowVoicedRatio: return "LowVoicedRatio";
    case Rejection::kLowConfidence: return "LowConfidence";
    case Rejection::kPromptEcho: return "PromptEcho";
    case Rejection::kRepetitionLoop: return "RepetitionLoop";
  }
  return "Unknown";
}

}  // namespace rev
