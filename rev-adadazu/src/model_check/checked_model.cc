/*
 * Opens a model file, runs the header check for its kind on that open handle, and passes the same
 * handle on in the result. Either failure is logged and gives nothing.
 */
#include "model_check/checked_model.h"

#include <expected>
#include <utility>

#include "model_check/vad_file_check.h"
#include "model_check/whisper_file_check.h"
#include "report/log.h"

namespace rev {

std::optional<CheckedModel> open_checked(const std::string& path, ModelKind kind) {
  const char* what = kind == ModelKind::kWhisper ? "model" : "VAD model";
  std::optional<ModelFile> file = ModelFile::open(path);
  if (!file) {
    logf("{} file {} cannot be opened", what, rev::quoted(path));
    return std::nullopt;
  }
  const std::expected<uint64_t, std::string> end =
      kind == ModelKind::kWhisper ? check_whisper_file(*file) : check_vad_file(*file);
  if (!end) {
    logf("{} file {} refused: {}", what, rev::quoted(path), end.error());
    return std::nullopt;
  }
  // The check's success value is the offset stored as tensors_end.
  return CheckedModel{path, std::move(*file), *end};
}

}  // namespace rev
