// Built with the build's own flags: the feature macros tell what they enable.
#include "main/cpu_features.h"

namespace rev {

// The preprocessor settles each bit, so the function returns a constant that depends on the flags
// this file is compiled with. Those must be the program's own flags: with others the mask would
// describe a different build. With just __SSE3__ and __SSSE3__ defined it returns 1 | 2 = 3, with
// none of the macros 0.
uint32_t compiled_cpu_features() {
  uint32_t f = 0;
#ifdef __SSE3__
  f |= kCpuSse3;
#endif
#ifdef __SSSE3__
  f |= kCpuSsse3;
#endif
#ifdef __SSE4_1__
  f |= kCpuSse41;
#endif
#ifdef __SSE4_2__
  f |= kCpuSse42;
#endif
#ifdef __POPCNT__
  f |= kCpuPopcnt;
#endif
#ifdef __AVX__
  f |= kCpuAvx;
#endif
#ifdef __AVX2__
  f |= kCpuAvx2;
#endif
#ifdef __FMA__
  f |= kCpuFma;
#endif
#ifdef __F16C__
  f |= kCpuF16c;
#endif
#ifdef __BMI__
  f |= kCpuBmi1;
#endif
#ifdef __BMI2__
  f |= kCpuBmi2;
#endif
#ifdef __LZCNT__
  f |= kCpuLzcnt;
#endif
#ifdef __MOVBE__
  f |= kCpuMovbe;
#endif
#ifdef __AVXVNNI__
  f |= kCpuAvxVnni;
#endif
#ifdef __AVX512F__
  f |= kCpuAvx512f;
#endif
#ifdef __AVX512BW__
  f |= kCpuAvx512bw;
#endif
#ifdef __AVX512DQ__
  f |= kCpuAvx512dq;
#endif
#ifdef __AVX512VL__
  f |= kCpuAvx512vl;
#endif
#ifdef __AVX512CD__
  f |= kCpuAvx512cd;
#endif
#ifdef __AVX512VNNI__
  f |= kCpuAvx512vnni;
#endif
#ifdef __AVX512BF16__
  f |= kCpuAvx512bf16;
#endif
#ifdef __AVX512VBMI__
  f |= kCpuAvx512vbmi;
#endif
  return f;
}

}  // namespace rev
