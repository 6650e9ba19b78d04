#include "runtime/wav_run.h"

#include "out/log.h"

namespace rev {

int run_wav(const WavArgs&) {
  log_line("wav run not available yet");
  return 2;
}

}  // namespace rev
