# Instruction set of the whole build: whisper.cpp, ggml and our own code.
#
# The default build is the one shipped to users' machines: x86-64-v3 (AVX2,
# FMA, F16C, BMI2; Intel Haswell, AMD Zen and later), never AVX-512 or AMX,
# whatever the build machine has. The program checks the CPU before anything
# else runs and refuses one that lacks these (exit status 7).
#
# REV_NATIVE=ON tunes the build for the build machine alone (-march=native);
# such a binary is not to be copied to other machines.
option(REV_NATIVE "Build for this machine's own instruction set (not portable)" OFF)

# ggml's AMX kernels crash on some CPUs that have AMX (tile set-up), so AMX
# stays off in every build, the native one included.
set(REV_NO_AMX -mno-amx-tile -mno-amx-int8 -mno-amx-bf16)

if(REV_NATIVE)
  add_compile_options(-march=native ${REV_NO_AMX})
else()
  add_compile_options(-march=x86-64-v3 -mtune=generic)
endif()

# Compile options for the few files that must run on any x86-64 CPU: the
# start-up check that tells a user why their CPU cannot run this build.
set(REV_BASELINE_ISA -march=x86-64 -mtune=generic)
