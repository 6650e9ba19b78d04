// How many threads a session's recognition decodes with.
#ifndef REV_RUNTIME_RECOGNITION_THREADS_H_
#define REV_RUNTIME_RECOGNITION_THREADS_H_

#include <cstddef>
#include <cstdint>

namespace rev {

// Recognition threads for a session or WAV run: `requested` when it is
// above 0, otherwise threads_for(`cores`, `use_gpu`), with 4 cores assumed
// when `cores` is 0 (unknown). Pass available_cores(), so the rule sees the
// cores this process may use rather than the machine's.
uint32_t recognition_threads(int32_t requested, size_t cores, bool use_gpu);

}  // namespace rev

#endif  // REV_RUNTIME_RECOGNITION_THREADS_H_
