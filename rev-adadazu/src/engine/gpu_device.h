// The GPUs the engine can decode on, and the rules that decide whether it does.
#ifndef REV_ENGINE_GPU_DEVICE_H_
#define REV_ENGINE_GPU_DEVICE_H_

#include <expected>
#include <string>
#include <vector>

#include "ipc/messages.h"

namespace rev {

// The GPUs come from ggml's Vulkan backend (in builds with it). The first
// question about them creates the backend's Vulkan instance, which loads
// the installed Vulkan drivers into the process; until then, and in a
// session on the CPU, no driver is loaded.

// The engine's name for decoding on the CPU.
inline constexpr char kCpuBackend[] = "cpu";

// Whether the backend offers at least one GPU (a discrete or integrated
// one). Without one, a model loaded "on the GPU" runs on the CPU, and
// decoding follows the CPU's thread count and encoder context.
bool gpu_available();

// Whether decodes asked for on the GPU (`requested`) run there: only with a
// GPU available. A request without one logs "GPU requested, but no GPU
// device is present: decoding on the CPU"; the model then runs on the CPU
// by the CPU's thread count and encoder context, and only the failure codes
// follow the request.
bool decode_on_gpu(bool requested);

// The GPUs offered, in the order whisper.cpp numbers them (GPU 0 is the one
// a session loads its model on): each device's description and its total
// memory in MiB. Empty without a GPU. ggml's Vulkan backend leaves out
// CPU-type devices (software rasterisers) unless GGML_VK_VISIBLE_DEVICES
// names them.
std::vector<stt::GpuDevice> gpu_devices();

// The lower-case name of the backend the GPUs belong to (e.g. "vulkan"), or
// kCpuBackend without a GPU.
std::string gpu_backend_name();

// The backend decodes run on: gpu_backend_name() when `on_gpu`, otherwise
// kCpuBackend.
std::string decode_backend(bool on_gpu);

// Hands the GPUs to ggml's device list, where whisper.cpp looks for them
// when it loads a model on the GPU. Only with no decoding running: ggml
// reads that list without a lock. Later calls do nothing.
void enable_gpus();

// Brings up GPU 0 once and releases it again, so a GPU that cannot start
// fails here with the backend's reason instead of failing inside
// whisper.cpp's load. Succeeds at once without a GPU.
std::expected<void, std::string> check_gpu();

}  // namespace rev

#endif  // REV_ENGINE_GPU_DEVICE_H_
