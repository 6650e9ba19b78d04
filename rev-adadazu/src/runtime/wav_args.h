// The options of an offline WAV run.
#ifndef REV_RUNTIME_WAV_ARGS_H_
#define REV_RUNTIME_WAV_ARGS_H_

#include <string>
#include <vector>

#include "stt_mode.h"

namespace rev {

// What the command line asks of an offline WAV run.
struct WavArgs {
  std::string wav_path;
  std::string model_path;
  std::string vad_path;
  std::vector<std::string> languages{"ko"};
  std::string prompt;
  std::vector<std::string> fixed_words;
  stt::SttMode mode = stt::SttMode::kAccurate;
  // --gpu: decode on GPU 0 when there is one.
  bool use_gpu = false;
};

}  // namespace rev

#endif  // REV_RUNTIME_WAV_ARGS_H_
