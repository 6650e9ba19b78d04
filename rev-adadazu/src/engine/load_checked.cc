#include "engine/load_checked.h"

#include <exception>

#include <whisper.h>

#include "engine/library_params.h"
#include "report/log.h"

namespace rev {

namespace {

// Runs one library load from the checked file; anything the library (or
// the file's loader) throws ends it with a null result.
template <typename T, typename Load>
T* load_catching(CheckedModel& model, const Load& load) {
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
