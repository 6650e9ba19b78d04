/*
 * Opens a model file, has its contents checked for its kind, and later feeds that same open file
 * to whisper.cpp through a loader. open_checked comes first, because the end offset it stores in
 * tensors_end is what load_catching hands to the loader. A refused file or a thrown exception
 * becomes a log line and an empty or null result, so callers only test the result.
 */
#include "engine/checked_model.h"

#include <exception>
#include <expected>
#include <utility>

#include <whisper.h>

#include "engine/library_params.h"
#include "engine/vad_file_check.h"
#include "engine/whisper_file_check.h"
#include "out/log.h"

namespace rev {

namespace {

// Runs one library load from the checked file; anything the library (or
// the file's loader) throws ends it with a null result.
template <typename T, typename Load>
T* load_catching(CheckedModel& model, const Load& load) {
  // The check has already read from this file, so the load has to start over from its beginning.
  model.file.rewind();
  whisper_model_loader loader = model.file.loader(model.tensors_end);
  try {
    return load(&loader);
  } catch (const std::exception& e) {
    logf("loading {} failed: {}", rev::quoted(model.path), e.what());
  } catch (...) {
    logf("loading {} failed", rev::quoted(model.path));
  }
  return nullptr;
}

}  // namespace

std::optional<CheckedModel> open_checked(const std::string& path, ModelKind kind) {
  const char* what = kind == ModelKind::kWhisper ? "model" : "VAD model";
  std::optional<ModelFile> file = ModelFile::open(path);
  if (!file) {
    logf("{} file {} cannot be opened", what, rev::quoted(path));
    return std::nullopt;
  }
  const std::expected<uint64_t, std::string> end =
      kind == ModelKind::kWhisper ? check_whisper_file(*file) : check_vad_file(*file);
  // On success the value is the end of the last tensor's data, kept for the loader.
  if (!end) {
    logf("{} file {} refused: {}", what, rev::quoted(path), end.error());
    return std::nullopt;
  }
  return CheckedModel{path, std::move(*file), *end};
}

whisper_context* load_checked_whisper(CheckedModel& model, bool use_gpu) {
  return load_catching<whisper_context>(model, [use_gpu](whisper_model_loader* loader) {
    return whisper_init_with_params_no_state(loader, context_params_for(use_gpu));
  });
}

whisper_vad_context* load_checked_vad(CheckedModel& model) {
  return load_catching<whisper_vad_context>(model, [](whisper_model_loader* loader) {
    return whisper_vad_init_with_params(loader, vad_context_params());
  });
}

}  // namespace rev
