// Coverage feedback for libFuzzer from g++'s -fsanitize-coverage=trace-pc.
//
// libFuzzer takes coverage as 8-bit counters; g++ only calls
// __sanitizer_cov_trace_pc at every basic block, which libFuzzer no longer
// accepts. The fuzz targets are linked with
// -Wl,--wrap=__sanitizer_cov_trace_pc, so every such call lands here and
// bumps the counter of the edge from the previous block to this one (the
// AFL scheme). The compare hooks of trace-cmp go to libFuzzer unchanged.
// This file itself must be compiled without coverage instrumentation.

#include <cstddef>
#include <cstdint>

extern "C" {
void __sanitizer_cov_8bit_counters_init(uint8_t* begin, uint8_t* end);
void __sanitizer_cov_pcs_init(const uintptr_t* begin, const uintptr_t* end);
}

namespace {

constexpr size_t kEdgeBits = 16;
constexpr size_t kEdges = size_t{1} << kEdgeBits;

alignas(64) uint8_t counters[kEdges];
// One (pc, flags) pair per counter, for libFuzzer's statistics; the "pc" is
// the edge's index, as the real addresses are folded away.
uintptr_t pc_table[2 * kEdges];

thread_local uintptr_t previous = 0;

__attribute__((constructor)) void register_counters() {
  for (size_t i = 0; i < kEdges; ++i) {
    pc_table[2 * i] = i + 1;
    pc_table[2 * i + 1] = 0;
  }
  __sanitizer_cov_8bit_counters_init(counters, counters + kEdges);
  __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * kEdges);
}

}  // namespace

extern "C" void __wrap___sanitizer_cov_trace_pc() {
  const auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  const uintptr_t here = (pc * 0x9E3779B97F4A7C15ull) >> (64 - kEdgeBits);
  ++counters[here ^ previous];
  previous = here >> 1;
}

// g++ also traces floating-point compares, which libFuzzer has no hooks for.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
