#include "engine/load_models.h"

#include <filesystem>
#include <string>
#include <system_error>

#include <whisper.h>

#include "engine/library_params.h"

namespace rev {

namespace {

constexpr int kExitModel = 3;
constexpr int kExitGpu = 5;

// A path with a NUL character cannot name a file.
bool is_regular_file(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return false;
  }
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(path), ec);
}

StartFailure missing(std::string_view path) {
  return StartFailure{stt::ErrorCode::kModelMissing, "model file not found: " + std::string(path),
                      kExitModel};
}

}  // namespace

std::expected<LoadedModels, StartFailure> load_models(std::string_view model_path,
                                                      std::string_view vad_path, stt::SttMode mode,
                                                      bool use_gpu, uint32_t n_threads) {
  if (!is_regular_file(model_path)) {
    return std::unexpected(missing(model_path));
  }
  if (!is_regular_file(vad_path)) {
    return std::unexpected(missing(vad_path));
  }
  const std::string model_z(model_path);
  const std::string vad_z(vad_path);

  whisper_context* ctx =
      whisper_init_from_file_with_params_no_state(model_z.c_str(), context_params_for(use_gpu));
  whisper_state* state = ctx != nullptr ? whisper_init_state(ctx) : nullptr;
  if (state == nullptr) {
    whisper_free(ctx);
    return std::unexpected(
        StartFailure{use_gpu ? stt::ErrorCode::kGpuInitFailed : stt::ErrorCode::kModelLoadFailed,
                     "InitError", use_gpu ? kExitGpu : kExitModel});
  }
  Engine engine(ctx, state, n_threads, mode, use_gpu);

  VadModel vad(whisper_vad_init_from_file_with_params(vad_z.c_str(), vad_context_params()));
  if (vad.get() == nullptr) {
    return std::unexpected(StartFailure{stt::ErrorCode::kModelLoadFailed,
                                        "vad model load failed: NullPointer", kExitModel});
  }
  return LoadedModels{std::move(engine), std::move(vad)};
}

}  // namespace rev
