#ifndef REV_ENGINE_GPU_DEVICE_H_
#define REV_ENGINE_GPU_DEVICE_H_

#include <expected>
#include <string>
#include <vector>

#include "ipc/messages.h"

namespace rev {

// The engine's name for decoding on the CPU.
inline constexpr char kCpuBackend[] = "cpu";

// Whether ggml has a GPU device registered (a discrete or integrated one).
// Without one, a model loaded "on the GPU" runs on the CPU, and decoding
// follows the CPU's thread count and encoder context.
bool gpu_device_registered();

// The GPUs ggml offers, in the order whisper.cpp numbers them (GPU 0 is the
// one a session loads its model on): each device's description and its total
// memory in MiB. Empty without a GPU. ggml's Vulkan backend leaves out
// CPU-type devices (software rasterisers) unless GGML_VK_VISIBLE_DEVICES
// names them.
std::vector<stt::GpuDevice> gpu_devices();

// The lower-case name of the backend GPU 0 belongs to (e.g. "vulkan"), or
// kCpuBackend without a GPU.
std::string gpu_backend_name();

// The backend decodes run on: gpu_backend_name() when `use_gpu` and a GPU is
// registered, otherwise kCpuBackend.
std::string decode_backend(bool use_gpu);

// Brings up GPU 0 once and releases it again, so a GPU that cannot start
// fails here with the backend's reason instead of whisper.cpp quietly
// running on the CPU. Succeeds at once without a GPU.
std::expected<void, std::string> check_gpu();

}  // namespace rev

#endif  // REV_ENGINE_GPU_DEVICE_H_
