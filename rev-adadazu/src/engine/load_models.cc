#include "engine/load_models.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <whisper.h>

#include "engine/gpu_device.h"
#include "engine/load_checked.h"
#include "report/log.h"

namespace rev {

namespace {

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
                      stt::kExitModel};
}

// The decoding state for a loaded context; null when it cannot be made or
// the library throws.
whisper_state* init_state(whisper_context* ctx) {
  try {
    return whisper_init_state(ctx);
  } catch (const std::exception& e) {
    logf("creating the decoding state failed: {}", e.what());
  } catch (...) {
    logf("creating the decoding state failed");
  }
  return nullptr;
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
  const StartFailure model_failed{
      use_gpu ? stt::ErrorCode::kGpuInitFailed : stt::ErrorCode::kModelLoadFailed, "InitError",
      use_gpu ? stt::kExitGpu : stt::kExitModel};
  const StartFailure vad_failed{stt::ErrorCode::kModelLoadFailed,
                                "vad model load failed: NullPointer", stt::kExitModel};

  // Both files are checked before the slow load of either.
  std::optional<CheckedModel> model = open_checked(std::string(model_path), ModelKind::kWhisper);
  if (!model) return std::unexpected(model_failed);
  std::optional<CheckedModel> vad_file = open_checked(std::string(vad_path), ModelKind::kVad);
  if (!vad_file) return std::unexpected(vad_failed);

  // whisper.cpp falls back to the CPU without a word when the GPU does not
  // start; a GPU request must fail instead.
  const bool on_gpu = use_gpu && gpu_available();
  if (on_gpu) {
    enable_gpus();
    if (std::expected<void, std::string> gpu = check_gpu(); !gpu) {
      return std::unexpected(
          StartFailure{stt::ErrorCode::kGpuInitFailed, gpu.error(), stt::kExitGpu});
    }
    logf("decoding on the GPU: {} {}", gpu_backend_name(), gpu_devices().front().name);
  }

  whisper_context* ctx = load_checked_whisper(*model, use_gpu);
  whisper_state* state = ctx != nullptr ? init_state(ctx) : nullptr;
  if (state == nullptr) {
    whisper_free(ctx);
    return std::unexpected(model_failed);
  }
  // Without a GPU device the model runs on the CPU, so it decodes by the
  // CPU's rules; the failure codes above still follow the request.
  Engine engine(ctx, state, n_threads, mode, on_gpu);

  VadModel vad(load_checked_vad(*vad_file));
  if (vad.get() == nullptr) return std::unexpected(vad_failed);
  return LoadedModels{std::move(engine), std::move(vad)};
}

}  // namespace rev
