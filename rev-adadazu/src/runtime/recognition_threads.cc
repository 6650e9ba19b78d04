/*
 * Settles the thread count: a positive request wins unchanged, while zero or a negative one leaves
 * it to threads_for.
 */
#include "runtime/recognition_threads.h"

#include "params/decode_plan.h"

namespace rev {

namespace {

constexpr size_t kCoresWhenUnknown = 4;

}  // namespace

uint32_t recognition_threads(int32_t requested, size_t cores, bool use_gpu) {
  if (requested > 0) return static_cast<uint32_t>(requested);
  return stt::threads_for(cores == 0 ? kCoresWhenUnknown : cores, use_gpu);
}

}  // namespace rev
