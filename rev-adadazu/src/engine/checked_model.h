#ifndef REV_ENGINE_CHECKED_MODEL_H_
#define REV_ENGINE_CHECKED_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>

#include "engine/model_file.h"

struct whisper_context;
struct whisper_vad_context;

namespace rev {

// A model file that passed its header check, kept open so that the library
// loads exactly the file that was checked.
struct CheckedModel {
  std::string path;
  ModelFile file;
  uint64_t tensors_end;  // where the last tensor's data ends
};

enum class ModelKind { kWhisper, kVad };

// Opens `path` and checks it as a model of `kind` (check_whisper_file or
// check_vad_file). Nothing when it cannot be opened or is refused; a
// diagnostic line says why.
std::optional<CheckedModel> open_checked(const std::string& path, ModelKind kind);

// Loads a checked recognition model from its open file with the engine's
// context parameters. Null when the library fails, throws (a diagnostic
// line says what) or finds the file shorter than it was checked.
whisper_context* load_checked_whisper(CheckedModel& model, bool use_gpu);

// Loads a checked VAD model from its open file, CPU only, one thread. Null
// as for load_checked_whisper.
whisper_vad_context* load_checked_vad(CheckedModel& model);

}  // namespace rev

#endif  // REV_ENGINE_CHECKED_MODEL_H_
