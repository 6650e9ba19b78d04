// A model file that passed its header check, kept open for the load.
#ifndef REV_MODEL_CHECK_CHECKED_MODEL_H_
#define REV_MODEL_CHECK_CHECKED_MODEL_H_

#include <cstdint>
#include <optional>
#include <string>

#include "model_check/model_file.h"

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

}  // namespace rev

#endif  // REV_MODEL_CHECK_CHECKED_MODEL_H_
