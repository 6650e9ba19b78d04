// The instruction-set extensions the build uses and the CPU offers, for the start-up check.
#ifndef REV_MAIN_CPU_FEATURES_H_
#define REV_MAIN_CPU_FEATURES_H_

#include <cstddef>
#include <cstdint>

// Which x86-64 instruction-set extensions the build was compiled to use and
// which the running CPU offers. Everything here is plain C-style code built
// for the x86-64 baseline, so the start-up check can run on any CPU before
// the rest of the program (built for more) has run at all.
namespace rev {

// One bit per extension the build's compiler flags may enable.
enum CpuFeature : uint32_t {
  kCpuSse3 = 1u << 0,
  kCpuSsse3 = 1u << 1,
  kCpuSse41 = 1u << 2,
  kCpuSse42 = 1u << 3,
  kCpuPopcnt = 1u << 4,
  kCpuAvx = 1u << 5,
  kCpuAvx2 = 1u << 6,
  kCpuFma = 1u << 7,
  kCpuF16c = 1u << 8,
  kCpuBmi1 = 1u << 9,
  kCpuBmi2 = 1u << 10,
  kCpuLzcnt = 1u << 11,
  kCpuMovbe = 1u << 12,
  kCpuAvxVnni = 1u << 13,
  kCpuAvx512f = 1u << 14,
  kCpuAvx512bw = 1u << 15,
  kCpuAvx512dq = 1u << 16,
  kCpuAvx512vl = 1u << 17,
  kCpuAvx512cd = 1u << 18,
  kCpuAvx512vnni = 1u << 19,
  kCpuAvx512bf16 = 1u << 20,
  kCpuAvx512vbmi = 1u << 21,
};

// The extensions the program's code was compiled to use (from the compiler's
// own feature macros under the build's flags).
uint32_t compiled_cpu_features();

// The extensions the running CPU offers and the operating system supports
// (AVX and AVX-512 count only when the OS saves their registers).
uint32_t present_cpu_features();

// The extension's name as CPU vendors print it ("AVX2", "AVX512F"); "?" for
// a value that is not a single known bit.
const char* cpu_feature_name(uint32_t feature);

// Writes the diagnostic line (with its prefix and newline) that refuses a CPU
// lacking `missing` into `out`, NUL-terminated and cut to fit `size`.
// Returns its length.
size_t format_missing_cpu_line(uint32_t missing, char* out, size_t size);

}  // namespace rev

#endif  // REV_MAIN_CPU_FEATURES_H_
