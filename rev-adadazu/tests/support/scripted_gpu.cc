/*
 * Holds one process-wide fault setting and consults it in the link-time replacement for
 * ggml_backend_dev_init, which either fails a GPU bring-up or hands the call to the real function.
 */
#include "support/scripted_gpu.h"

#include <ggml-backend.h>
#include <stdlib.h>

#include <atomic>
#include <stdexcept>

namespace rev::testing {

namespace {

// Atomic, so a test can change it while another thread is bringing up a device.
std::atomic<GpuInitFault> g_fault{GpuInitFault::kNone};

// Runs before main, so before ggml registers its backends.
[[maybe_unused]] const bool kSoftwareGpu = [] {
  ::setenv("VK_ICD_FILENAMES", REV_LAVAPIPE_ICD, 1);
  ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
  ::setenv("MESA_SHADER_CACHE_DIR", REV_MESA_CACHE_DIR, 1);
  return true;
}();

}  // namespace

void fault_gpu_init(GpuInitFault fault) { g_fault.store(fault); }

}  // namespace rev::testing

extern "C" {

ggml_backend_t __real_ggml_backend_dev_init(ggml_backend_dev_t device, const char* params);

ggml_backend_t __wrap_ggml_backend_dev_init(ggml_backend_dev_t device, const char* params) {
  // The enum keyword is required because the function of the same name hides the type.
  const enum ggml_backend_dev_type type = ggml_backend_dev_type(device);
  // Other device types go straight to the real call, whatever fault is set.
  if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) {
    switch (rev::testing::g_fault.load()) {
      case rev::testing::GpuInitFault::kNull:
        return nullptr;
      case rev::testing::GpuInitFault::kThrow:
        throw std::runtime_error("vk::createDevice: ErrorInitializationFailed");
      case rev::testing::GpuInitFault::kNone:
        break;
    }
  }
  return __real_ggml_backend_dev_init(device, params);
}

}  // extern "C"
