# libFuzzer targets, built in the AddressSanitizer tree by default.
#
# The project builds with g++, so the fuzz targets do too: g++ instruments
# the code under test with -fsanitize-coverage=trace-pc,trace-cmp, an
# uninstrumented shim turns the trace-pc calls into libFuzzer's edge
# counters (stt-proto/tests/fuzz/support/edge_counters.cc), and clang's
# libFuzzer engine (libclang-rt-14-dev) supplies main. Only the few modules
# the targets reach are compiled a second time with coverage, so the rest of
# the sanitizer tree keeps its speed.
set(rev_fuzz_default OFF)
if(REV_SANITIZE MATCHES "address")
  set(rev_fuzz_default ON)
endif()
option(REV_FUZZ "Build the libFuzzer targets and their short ctest runs" ${rev_fuzz_default})
# Seconds of fuzzing for each target's ctest run (label "fuzz").
set(REV_FUZZ_SECONDS 30 CACHE STRING "Length of each fuzz target's ctest run in seconds")

if(REV_FUZZ)
  find_program(REV_CLANG NAMES clang clang-14)
  if(REV_CLANG)
    execute_process(COMMAND ${REV_CLANG} -print-file-name=libclang_rt.fuzzer-x86_64.a
                    OUTPUT_VARIABLE REV_LIBFUZZER OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT REV_LIBFUZZER OR NOT IS_ABSOLUTE "${REV_LIBFUZZER}" OR NOT EXISTS "${REV_LIBFUZZER}")
    message(FATAL_ERROR "libFuzzer not found: install clang and libclang-rt-14-dev (scripts/setup)")
  endif()
  execute_process(COMMAND ${REV_CLANG} -print-resource-dir
                  OUTPUT_VARIABLE rev_clang_resources OUTPUT_STRIP_TRAILING_WHITESPACE)
  # fuzzer/FuzzedDataProvider.h alone: clang's own C headers must stay out
  # of g++'s include path.
  set(REV_FUZZER_INCLUDE ${CMAKE_BINARY_DIR}/fuzz/include)
  file(MAKE_DIRECTORY ${REV_FUZZER_INCLUDE})
  file(CREATE_LINK ${rev_clang_resources}/include/fuzzer ${REV_FUZZER_INCLUDE}/fuzzer SYMBOLIC)

  # Builds every fuzz target (scripts/fuzz).
  add_custom_target(fuzz-targets)

  add_library(rev_fuzz_coverage INTERFACE)
  target_compile_options(rev_fuzz_coverage INTERFACE -fsanitize-coverage=trace-pc,trace-cmp)

  # The shim itself must stay uninstrumented.
  add_library(rev_fuzz_edges STATIC ${PROJECT_SOURCE_DIR}/stt-proto/tests/fuzz/support/edge_counters.cc)
  target_link_options(rev_fuzz_edges INTERFACE -Wl,--wrap=__sanitizer_cov_trace_pc)
endif()

# rev_fuzz_library(NAME SOURCES ... DEPS ...): the sources compiled again
# with coverage instrumentation, for fuzz targets only.
function(rev_fuzz_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
  target_link_libraries(${name} PUBLIC rev_flags rev_fuzz_coverage ${ARG_DEPS})
endfunction()

# rev_fuzz_target(NAME SOURCE <file> [DICT <file>] DEPS ...): one libFuzzer
# program. Its seed corpus is corpus/<NAME> beside the source; the ctest run
# (label "fuzz", REV_FUZZ_SECONDS long) keeps what it finds in the build
# tree's fuzz/<NAME>/corpus and writes any crash input to fuzz/<NAME>/.
function(rev_fuzz_target name)
  cmake_parse_arguments(ARG "" "SOURCE;DICT" "DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  add_dependencies(fuzz-targets ${name})
  target_include_directories(${name} SYSTEM PRIVATE ${REV_FUZZER_INCLUDE})
  target_link_libraries(${name} PRIVATE rev_flags rev_fuzz_coverage ${ARG_DEPS} rev_fuzz_edges
                        ${REV_LIBFUZZER})
  get_filename_component(source_dir ${ARG_SOURCE} DIRECTORY)
  set(seeds ${source_dir}/corpus/${name})
  set(work ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${work}/corpus)
  set(options -max_total_time=${REV_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix=${work}/)
  if(ARG_DICT)
    list(APPEND options -dict=${ARG_DICT})
  endif()
  add_test(NAME fuzz.${name} COMMAND ${name} ${options} ${work}/corpus ${seeds})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz PROCESSORS 1
                       RESOURCE_GROUPS cpu:100)
  # What scripts/fuzz runs: the program, its seeds and its dictionary.
  file(GENERATE OUTPUT ${work}/target.txt
       CONTENT "$<TARGET_FILE:${name}>\n${seeds}\n${ARG_DICT}\n")
endfunction()
