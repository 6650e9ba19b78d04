/*
 * Copies the library's version text, turning null into an empty string.
 */
#include "engine/version.h"

#include <whisper.h>

namespace rev {

std::string engine_version() {
  const char* text = whisper_version();
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace rev
