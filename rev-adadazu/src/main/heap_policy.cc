#include "main/heap_policy.h"

#include <malloc.h>

namespace rev {

namespace {

// The C library's own starting value; fixing it turns off its adjustment.
constexpr int kMmapThreshold = 128 * 1024;

}  // namespace

void keep_large_allocations_mapped() { mallopt(M_MMAP_THRESHOLD, kMmapThreshold); }

}  // namespace rev
