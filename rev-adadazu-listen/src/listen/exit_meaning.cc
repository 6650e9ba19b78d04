/*
 * Turns an exit status into a fixed phrase through one switch over 0 and 2 to 7; the views point
 * at string literals, so they stay valid for the whole run.
 */
#include "listen/exit_meaning.h"

namespace listen {

std::string_view exit_meaning(int status) {
  switch (status) {
    case 0: return "normal end";
    case 2: return "command-line error, or a WAV file that cannot be used";
    case 3: return "model problem";
    case 4: return "microphone problem";
    case 5: return "GPU problem, or a failed warm-up in the WAV run";
    case 6: return "failed warm-up in a live start";
    case 7: return "the CPU lacks instructions this build needs";
  }
  return "unknown status";
}

}  // namespace listen
