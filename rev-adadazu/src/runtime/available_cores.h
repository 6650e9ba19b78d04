// The CPU cores this process may run on.
#ifndef REV_RUNTIME_AVAILABLE_CORES_H_
#define REV_RUNTIME_AVAILABLE_CORES_H_

#include <cstddef>

namespace rev {

// The cores this process may run on: its CPU affinity mask, so a pinned or
// containerised process does not oversubscribe them. 0 when unknown.
size_t available_cores();

}  // namespace rev

#endif  // REV_RUNTIME_AVAILABLE_CORES_H_
