// Why a transcript was refused, and the words for it.
#ifndef REV_FILTER_REJECTION_H_
#define REV_FILTER_REJECTION_H_

#include <string_view>

namespace rev {

// Why a transcript was refused.
enum class Rejection {
  kEmpty,           // nothing usable left
  kTooFast,         // more speech than the voiced time allows
  kLowVoicedRatio,  // a longer text from mostly unvoiced audio
  kLowConfidence,   // a short text the recogniser doubted
  kPromptEcho,      // only a list of prompt terms
  kRepetitionLoop,  // loops on words, word triples or character pairs
};

// The variant name for diagnostic lines: "Empty", "TooFast", "LowVoicedRatio",
// "LowConfidence", "PromptEcho" or "RepetitionLoop".
std::string_view display(Rejection rejection);

}  // namespace rev

#endif  // REV_FILTER_REJECTION_H_
