/*
 * Builds the one-line message for an engine error; an abort ignores its text, while the other
 * kinds append theirs.
 */
#include "engine/engine_error.h"

namespace rev {

std::string display(const EngineError& error) {
  switch (error.kind) {
    case EngineError::Kind::kWarmUp:
      return "warm-up failed: " + error.text;
    case EngineError::Kind::kAborted:
      return "decode aborted";
    case EngineError::Kind::kDecode:
      break;
  }
  return "decode failed: " + error.text;
}

}  // namespace rev
