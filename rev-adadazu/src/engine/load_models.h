// Loading the recognition and VAD models of a start, with its failures.
#ifndef REV_ENGINE_LOAD_MODELS_H_
#define REV_ENGINE_LOAD_MODELS_H_

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/engine.h"
#include "engine/start_failure.h"
#include "engine/vad_model.h"
#include "stt_mode.h"

namespace rev {

// What a successful load hands out: the engine for decoding and the VAD
// model for the analyser.
struct LoadedModels {
  Engine engine;
  VadModel vad;
};

// Loads the recognition model (on the GPU when `use_gpu`, decoding with
// `n_threads`) and the VAD model (always on the CPU, one thread). The
// engine decodes by the GPU's rules only when `use_gpu` and a GPU is
// available (gpu_available); the caller picks `n_threads` alike. With both,
// the GPUs are handed to ggml (enable_gpus: no decoding may run meanwhile)
// and GPU 0 is brought up first (check_gpu): a GPU that cannot start gives
// gpu_init_failed (exit 5) with the backend's reason as the message.
// Both paths must name existing regular files (a path holding a NUL
// character names none) before anything is loaded; otherwise
// model_missing, "model file not found: {path}". Both files are then
// checked from their headers (check_whisper_file, check_vad_file) before
// either is loaded, and loaded from the same open files (load_checked.h);
// a load that throws or finds its file shorter than it was checked fails
// like a file refused by its check, with a diagnostic line saying why. A recognition
// model that cannot be loaded gives "InitError" with model_load_failed
// (exit 3), or gpu_init_failed (exit 5) when the GPU was requested; a VAD
// model that cannot be loaded gives model_load_failed,
// "vad model load failed: NullPointer" (exit 3). When both fail, the
// recognition model's failure is the one returned. Nothing stays allocated
// after a failure.
std::expected<LoadedModels, StartFailure> load_models(std::string_view model_path,
                                                      std::string_view vad_path, stt::SttMode mode,
                                                      bool use_gpu, uint32_t n_threads);

}  // namespace rev

#endif  // REV_ENGINE_LOAD_MODELS_H_
