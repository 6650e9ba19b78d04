// The offline run: a WAV file transcribed from the command line.
#ifndef REV_RUNTIME_WAV_RUN_H_
#define REV_RUNTIME_WAV_RUN_H_

#include "ipc/exit_status.h"
#include "runtime/wav_args.h"

namespace rev {

// Transcribes a WAV file offline and returns the process exit status.
stt::ExitStatus run_wav(const WavArgs& args);

}  // namespace rev

#endif  // REV_RUNTIME_WAV_RUN_H_
