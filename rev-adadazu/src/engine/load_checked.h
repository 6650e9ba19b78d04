// Loading a model file that passed its header check from the same open file.
#ifndef REV_ENGINE_LOAD_CHECKED_H_
#define REV_ENGINE_LOAD_CHECKED_H_

#include "model_check/checked_model.h"

struct whisper_context;
struct whisper_vad_context;

namespace rev {

// Loads a checked recognition model from its open file with the engine's
// context parameters. Null when the library fails, throws (a diagnostic
// line says what) or finds the file shorter than it was checked.
whisper_context* load_checked_whisper(CheckedModel& model, bool use_gpu);

// Loads a checked VAD model from its open file, CPU only, one thread. Null
// as for load_checked_whisper.
whisper_vad_context* load_checked_vad(CheckedModel& model);

}  // namespace rev

#endif  // REV_ENGINE_LOAD_CHECKED_H_
