/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to the standard library's
 * hardware count.
 */
#include "runtime/available_cores.h"

#include <sched.h>

#include <thread>

namespace rev {

size_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::thread::hardware_concurrency();
}

}  // namespace rev
