#ifndef REV_RUNTIME_WAV_RUN_H_
#define REV_RUNTIME_WAV_RUN_H_

#include "runtime/wav_args.h"

namespace rev {

// Transcribes a WAV file offline and returns the process exit status.
int run_wav(const WavArgs& args);

}  // namespace rev

#endif  // REV_RUNTIME_WAV_RUN_H_
