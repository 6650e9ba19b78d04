#ifndef REV_ENGINE_GPU_DEVICE_H_
#define REV_ENGINE_GPU_DEVICE_H_

namespace rev {

// Whether ggml has a GPU device registered (a discrete or integrated one).
// Without one, a model loaded "on the GPU" runs on the CPU, and decoding
// follows the CPU's thread count and encoder context.
bool gpu_device_registered();

}  // namespace rev

#endif  // REV_ENGINE_GPU_DEVICE_H_
