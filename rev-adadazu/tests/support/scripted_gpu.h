// GPU faults for the GPU tests, and the device they run on. The GPU test
// program sees Mesa's software Vulkan device (lavapipe) as GPU 0: before
// main runs, it points the Vulkan loader at lavapipe alone and has ggml's
// Vulkan backend offer that CPU-type device. It is linked with the linker's
// --wrap for ggml_backend_dev_init, so a test can make bringing up a GPU
// fail the two ways a backend reports it.
#ifndef REV_TESTS_SUPPORT_SCRIPTED_GPU_H_
#define REV_TESTS_SUPPORT_SCRIPTED_GPU_H_

namespace rev::testing {

enum class GpuInitFault {
  kNone,
  kNull,   // the backend answers with no backend
  kThrow,  // the backend throws, as the Vulkan backend does
};

// Applies to every later attempt to bring up a GPU device (CPU devices are
// never touched) until it is set back to kNone.
void fault_gpu_init(GpuInitFault fault);

// Sets GpuInitFault::kNone back when it goes.
class ScriptedGpu {
 public:
  ScriptedGpu() = default;
  ~ScriptedGpu() { fault_gpu_init(GpuInitFault::kNone); }
  ScriptedGpu(const ScriptedGpu&) = delete;
  ScriptedGpu& operator=(const ScriptedGpu&) = delete;
};

}  // namespace rev::testing

#endif  // REV_TESTS_SUPPORT_SCRIPTED_GPU_H_
