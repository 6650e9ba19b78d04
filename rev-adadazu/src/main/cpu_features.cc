// Built with the x86-64 baseline flags (see rev-adadazu/CMakeLists.txt).
#include "main/cpu_features.h"

#include <cpuid.h>

namespace rev {

namespace {

// Pairs one feature bit with its printed name.
struct FeatureName {
  uint32_t bit;
  const char* name;
};

// The order here is the order of names in the missing-features line. A feature absent from this
// table would be left out of that line and named "?" on lookup.
constexpr FeatureName kNames[] = {
    {kCpuSse3, "SSE3"},         {kCpuSsse3, "SSSE3"},         {kCpuSse41, "SSE4.1"},
    {kCpuSse42, "SSE4.2"},      {kCpuPopcnt, "POPCNT"},       {kCpuAvx, "AVX"},
    {kCpuAvx2, "AVX2"},         {kCpuFma, "FMA"},             {kCpuF16c, "F16C"},
    {kCpuBmi1, "BMI1"},         {kCpuBmi2, "BMI2"},           {kCpuLzcnt, "LZCNT"},
    {kCpuMovbe, "MOVBE"},       {kCpuAvxVnni, "AVX-VNNI"},    {kCpuAvx512f, "AVX512F"},
    {kCpuAvx512bw, "AVX512BW"}, {kCpuAvx512dq, "AVX512DQ"},   {kCpuAvx512vl, "AVX512VL"},
    {kCpuAvx512cd, "AVX512CD"}, {kCpuAvx512vnni, "AVX512VNNI"}, {kCpuAvx512bf16, "AVX512BF16"},
    {kCpuAvx512vbmi, "AVX512VBMI"},
};

bool has(unsigned reg, int bit) { return ((reg >> bit) & 1u) != 0; }

// The register-state bits the OS enables in XCR0.
uint64_t xcr0() {
  // XGETBV faults unless the OS has enabled it, so callers must check the OSXSAVE bit first. The
  // result arrives in two 32-bit halves.
  unsigned lo = 0, hi = 0;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

// Appends text to out[*at...] while it fits, keeping room for the NUL.
void append(char* out, size_t size, size_t* at, const char* text) {
  // Text that does not fit is cut off: a size of 8 holds at most 7 characters. The terminator
  // itself is written by the caller.
  for (; *text != '\0' && *at + 1 < size; ++text) out[(*at)++] = *text;
}

}  // namespace

uint32_t present_cpu_features() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  uint32_t f = 0;
  if (has(c, 0)) f |= kCpuSse3;
  if (has(c, 9)) f |= kCpuSsse3;
  if (has(c, 19)) f |= kCpuSse41;
  if (has(c, 20)) f |= kCpuSse42;
  if (has(c, 23)) f |= kCpuPopcnt;
  if (has(c, 22)) f |= kCpuMovbe;
  // CPUID tells what the processor has, but the OS must also save the wider registers on a context
  // switch. Without OSXSAVE, xcr stays 0 and every AVX-family feature counts as absent.
  const bool osxsave = has(c, 27);
  const uint64_t xcr = osxsave ? xcr0() : 0;
  // Both masks need all their bits set. An XCR0 of 0x7 passes the first test but not the second,
  // so AVX2 can be reported while AVX-512 is not.
  const bool avx_state = (xcr & 0x6) == 0x6;          // SSE and AVX registers
  const bool avx512_state = (xcr & 0xE6) == 0xE6;     // and opmask, ZMM0-15 high, ZMM16-31
  if (avx_state) {
    if (has(c, 28)) f |= kCpuAvx;
    if (has(c, 12)) f |= kCpuFma;
    if (has(c, 29)) f |= kCpuF16c;
  }
  unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    // Saved because the next CPUID call overwrites a; it holds the highest sub-leaf of leaf 7.
    const unsigned sub_leaves = a;
    if (has(b, 3)) f |= kCpuBmi1;
    if (has(b, 8)) f |= kCpuBmi2;
    if (avx_state && has(b, 5)) f |= kCpuAvx2;
    if (avx512_state) {
      if (has(b, 16)) f |= kCpuAvx512f;
      if (has(b, 17)) f |= kCpuAvx512dq;
      if (has(b, 28)) f |= kCpuAvx512cd;
      if (has(b, 30)) f |= kCpuAvx512bw;
      if (has(b, 31)) f |= kCpuAvx512vl;
      if (has(c, 1)) f |= kCpuAvx512vbmi;
      if (has(c, 11)) f |= kCpuAvx512vnni;
    }
    if (sub_leaves >= 1) {
      __cpuid_count(7, 1, a, b, c, d);
      if (avx_state && has(a, 4)) f |= kCpuAvxVnni;
      if (avx512_state && has(a, 5)) f |= kCpuAvx512bf16;
    }
  }
  // Extended leaves have their own upper limit, which __get_cpuid checks before it reads. LZCNT
  // needs its own test because processors without it execute the encoding as BSR, giving different
  // results instead of a fault.
  if (__get_cpuid(0x80000001, &a, &b, &c, &d) != 0 && has(c, 5)) f |= kCpuLzcnt;
  return f;
}

const char* cpu_feature_name(uint32_t feature) {
  for (const FeatureName& n : kNames) {
    // Matches a single bit; a combination of features falls through to "?".
    if (n.bit == feature) return n.name;
  }
  return "?";
}

size_t format_missing_cpu_line(uint32_t missing, char* out, size_t size) {
  // With no room even for the terminator, out is left untouched.
  if (size == 0) return 0;
  size_t at = 0;
  append(out, size, &at, "[REV-ADADAZU] this CPU lacks ");
  bool first = true;
  for (const FeatureName& n : kNames) {
    if ((missing & n.bit) == 0) continue;
    if (!first) append(out, size, &at, ", ");
    append(out, size, &at, n.name);
    first = false;
  }
#ifdef REV_NATIVE_BUILD
  append(out, size, &at, ": this build was made for another machine's instructions\n");
#else
  append(out, size, &at,
         ": this build needs an x86-64-v3 processor (Intel Haswell, AMD Zen or later)\n");
#endif
  out[at] = '\0';
  // The length excludes the terminator and counts only what fitted.
  return at;
}

}  // namespace rev
