#include "engine/gpu_device.h"

#include <cctype>
#include <exception>

#include <fmt/format.h>
#include <ggml-backend.h>

namespace rev {

namespace {

constexpr uint64_t kMiB = 1024u * 1024u;

bool is_gpu(ggml_backend_dev_t dev) {
  const enum ggml_backend_dev_type type = ggml_backend_dev_type(dev);
  return type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU;
}

// The GPUs in ggml's device order, which whisper.cpp's `gpu_device` counts.
std::vector<ggml_backend_dev_t> gpu_handles() {
  std::vector<ggml_backend_dev_t> gpus;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    ggml_backend_dev_t dev = ggml_backend_dev_get(i);
    if (is_gpu(dev)) gpus.push_back(dev);
  }
  return gpus;
}

std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool gpu_device_registered() { return !gpu_handles().empty(); }

std::vector<stt::GpuDevice> gpu_devices() {
  std::vector<stt::GpuDevice> devices;
  for (ggml_backend_dev_t dev : gpu_handles()) {
    size_t free = 0;
    size_t total = 0;
    ggml_backend_dev_memory(dev, &free, &total);
    devices.push_back(stt::GpuDevice{text_or_empty(ggml_backend_dev_description(dev)),
                                     static_cast<uint64_t>(total) / kMiB});
  }
  return devices;
}

std::string gpu_backend_name() {
  const std::vector<ggml_backend_dev_t> gpus = gpu_handles();
  if (gpus.empty()) return kCpuBackend;
  std::string name = text_or_empty(ggml_backend_reg_name(ggml_backend_dev_backend_reg(gpus[0])));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name.empty() ? std::string("gpu") : name;
}

std::string decode_backend(bool use_gpu) {
  return use_gpu ? gpu_backend_name() : std::string(kCpuBackend);
}

std::expected<void, std::string> check_gpu() {
  const std::vector<ggml_backend_dev_t> gpus = gpu_handles();
  if (gpus.empty()) return {};
  ggml_backend_dev_t dev = gpus[0];
  const std::string name = fmt::format("{} ({})", text_or_empty(ggml_backend_dev_name(dev)),
                                       text_or_empty(ggml_backend_dev_description(dev)));
  // The Vulkan backend reports a failed device creation by throwing.
  try {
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
