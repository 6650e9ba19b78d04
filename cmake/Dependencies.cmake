# Debian packages and the whisper.cpp source tree prepared by scripts/setup.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(GTest REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
if(REV_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

set(REV_WHISPER_DIR ${PROJECT_SOURCE_DIR}/third_party/whisper.cpp)
if(NOT EXISTS ${REV_WHISPER_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "whisper.cpp source missing in ${REV_WHISPER_DIR}: run scripts/setup first")
endif()

# whisper.cpp 1.9.1 with the ggml CPU backend, as static libraries.
set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
# REV_PEER_TOOLS adds whisper.cpp's own tools (whisper-cli), built with the
# same flags as our program, for the benchmarks that compare against them.
option(REV_PEER_TOOLS "Also configure whisper.cpp's command-line tools" OFF)
set(WHISPER_BUILD_EXAMPLES ${REV_PEER_TOOLS} CACHE BOOL "" FORCE)
set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
set(WHISPER_CURL OFF CACHE BOOL "" FORCE)
set(WHISPER_SDL2 OFF CACHE BOOL "" FORCE)
set(WHISPER_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
set(GGML_ALL_WARNINGS OFF CACHE BOOL "" FORCE)
# CPU flags follow REV_NATIVE (cmake/CpuTarget.cmake): x86-64-v3 by default.
if(REV_NATIVE)
  set(GGML_NATIVE ON CACHE BOOL "" FORCE)
else()
  set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
  foreach(isa SSE42 AVX AVX2 FMA F16C BMI2)
    set(GGML_${isa} ON CACHE BOOL "" FORCE)
  endforeach()
  foreach(isa AVX_VNNI AVX512 AVX512_VBMI AVX512_VNNI AVX512_BF16)
    set(GGML_${isa} OFF CACHE BOOL "" FORCE)
  endforeach()
endif()
foreach(isa AMX_TILE AMX_INT8 AMX_BF16)
  set(GGML_${isa} OFF CACHE BOOL "" FORCE)
endforeach()
set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
set(GGML_BLAS OFF CACHE BOOL "" FORCE)
foreach(gpu CUDA HIP MUSA METAL SYCL OPENCL KOMPUTE CANN RPC WEBGPU)
  set(GGML_${gpu} OFF CACHE BOOL "" FORCE)
endforeach()
# ggml's Vulkan backend decodes on the user's GPU. The sanitizer trees stay
# CPU-only: the Vulkan loader and drivers are not instrumented, and the
# shaders take minutes to build.
if(REV_SANITIZE)
  set(REV_VULKAN_DEFAULT OFF)
else()
  set(REV_VULKAN_DEFAULT ON)
endif()
option(REV_VULKAN "Build whisper.cpp's Vulkan backend (decoding on a GPU)" ${REV_VULKAN_DEFAULT})
set(GGML_VULKAN ${REV_VULKAN} CACHE BOOL "" FORCE)
add_subdirectory(${REV_WHISPER_DIR} ${CMAKE_BINARY_DIR}/whisper.cpp EXCLUDE_FROM_ALL SYSTEM)
if(REV_VULKAN)
  # ggml registers every backend it is built with at its first call, and
  # creating a Vulkan instance loads every installed Vulkan driver into the
  # process (Mesa's LLVM-based ones add about 50 MB). The engine registers
  # the Vulkan backend itself, only when a GPU is asked for
  # (engine/gpu_device.h), so a session on the CPU never loads a driver.
  foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
    get_target_property(definitions ggml ${property})
    list(REMOVE_ITEM definitions GGML_USE_VULKAN)
    set_property(TARGET ggml PROPERTY ${property} ${definitions})
  endforeach()
endif()
if(REV_NATIVE)
  # -march=native of ggml's CPU backend turns AMX back on; this comes after it.
  target_compile_options(ggml-cpu PRIVATE ${REV_NO_AMX})
endif()

# ThreadSanitizer tree only: whisper.cpp and ggml are instrumented too, so
# the recogniser's worker threads and their hand-offs are seen (left out,
# the hand-offs look like races) and the decoding tests can run there. The
# number-crunching kernels hold none of ggml's synchronisation (all of it is
# in ggml-cpu.c) and stay uninstrumented: instrumented, one VAD run takes
# longer than the analyser's 100 ms tick and live sessions fall behind.
if(REV_SANITIZE MATCHES "thread")
  foreach(target whisper ggml ggml-base ggml-cpu)
    target_compile_options(${target} PRIVATE -fsanitize=thread)
  endforeach()
  foreach(target ggml-base ggml-cpu)
    get_target_property(kernels ${target} SOURCES)
    get_target_property(kernel_dir ${target} SOURCE_DIR)
    list(FILTER kernels INCLUDE REGEX "(/|^)(ops|vec|quants|repack|binary-ops|unary-ops|sgemm|ggml-quants)\\.(c|cpp)$")
    list(TRANSFORM kernels PREPEND ${kernel_dir}/)
    set_source_files_properties(${kernels} TARGET_DIRECTORY ${target}
                                PROPERTIES COMPILE_OPTIONS -fno-sanitize=thread)
  endforeach()
endif()
