/*
 * Finds the GPUs of the compiled-in ggml backend and answers whether decoding can use one, what
 * they are called and whether the first one starts. The queries go through one list of handles,
 * rebuilt on each call from a backend handle that is fetched once. They ask that backend directly,
 * so they also work before enable_gpus has registered it with ggml. A build without Vulkan has an
 * empty list, which leads to the CPU answers.
 */
#include "engine/gpu_device.h"

#include <cctype>
#include <exception>
#include <mutex>

#include <fmt/format.h>
#include <ggml-backend.h>
#ifdef REV_VULKAN_BUILD
#include <ggml-vulkan.h>
#endif

#include "report/log.h"

namespace rev {

namespace {

constexpr uint64_t kMiB = 1024u * 1024u;

bool is_gpu(ggml_backend_dev_t dev) {
  // The enum keyword is required: the function of the same name hides the type.
  const enum ggml_backend_dev_type type = ggml_backend_dev_type(dev);
  return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

// The GPU backend, created on first use; null without one (or when its
// set-up fails: no Vulkan loader, no driver, no device).
ggml_backend_reg_t gpu_reg() {
#ifdef REV_VULKAN_BUILD
  // A function-local static is initialised once even when threads race here, and a null result is
  // kept too, so a failed set-up is not tried again.
  static const ggml_backend_reg_t reg = ggml_backend_vk_reg();
  return reg;
#else
  return nullptr;
#endif
}

// The backend's GPUs in its device order. Registered after the CPU backend,
// they are also the GPUs whisper.cpp's `gpu_device` counts, in this order.
std::vector<ggml_backend_dev_t> gpu_handles() {
  std::vector<ggml_backend_dev_t> gpus;
  ggml_backend_reg_t reg = gpu_reg();
  if (reg == nullptr) return gpus;
  for (size_t i = 0; i < ggml_backend_reg_dev_count(reg); ++i) {
    ggml_backend_dev_t dev = ggml_backend_reg_dev_get(reg, i);
    if (is_gpu(dev)) gpus.push_back(dev);
  }
  return gpus;
}

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool gpu_available() { return !gpu_handles().empty(); }

bool decode_on_gpu(bool requested) {
  if (!requested) return false;
  if (gpu_available()) return true;
  log_line("GPU requested, but no GPU device is present: decoding on the CPU");
  return false;
}

std::vector<stt::GpuDevice> gpu_devices() {
  std::vector<stt::GpuDevice> devices;
  for (ggml_backend_dev_t dev : gpu_handles()) {
    size_t free = 0;
    size_t total = 0;
    ggml_backend_dev_memory(dev, &free, &total);
    // Whole MiB, rounded down: 1572863 bytes give 1.
    devices.push_back(stt::GpuDevice{text_or_empty(ggml_backend_dev_description(dev)),
                                     static_cast<uint64_t>(total) / kMiB});
  }
  return devices;
}

std::string gpu_backend_name() {
  const std::vector<ggml_backend_dev_t> gpus = gpu_handles();
  if (gpus.empty()) return kCpuBackend;
  std::string name = text_or_empty(ggml_backend_reg_name(ggml_backend_dev_backend_reg(gpus[0])));
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF, which a signed char can hold.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.empty() ? std::string("gpu") : name;
}

std::string decode_backend(bool on_gpu) {
  return on_gpu ? gpu_backend_name() : std::string(kCpuBackend);
}

void enable_gpus() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (ggml_backend_reg_t reg = gpu_reg()) ggml_backend_register(reg);
  });
}

std::expected<void, std::string> check_gpu() {
  const std::vector<ggml_backend_dev_t> gpus = gpu_handles();
  // Having no GPU counts as success, since there is nothing to test; only a GPU that is present
  // and will not start is an error.
  if (gpus.empty()) return {};
  ggml_backend_dev_t dev = gpus[0];
  const std::string name = fmt::format("{} ({})", text_or_empty(ggml_backend_dev_name(dev)),
                                       text_or_empty(ggml_backend_dev_description(dev)));
  // The Vulkan backend reports a failed device creation by throwing.
  try {
    // Creating the backend is the whole test, so it is freed at once. Only the first GPU is tried.
    ggml_backend_t backend = ggml_backend_dev_init(dev, nullptr);
    if (backend == nullptr) {
      return std::unexpected(fmt::format("GPU {} cannot be initialised", name));
    }
    ggml_backend_free(backend);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("GPU {} cannot be initialised: {}", name, e.what()));
  } catch (...) {
    return std::unexpected(fmt::format("GPU {} cannot be initialised", name));
  }
  return {};
}

}  // namespace rev
