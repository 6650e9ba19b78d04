# Compile settings shared by every target of the project (not by whisper.cpp).
add_library(rev_flags INTERFACE)
target_compile_options(rev_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(REV_NATIVE)
  target_compile_definitions(rev_flags INTERFACE REV_NATIVE_BUILD)
endif()
if(REV_SANITIZE)
  target_compile_definitions(rev_flags INTERFACE REV_SANITIZED)
  target_compile_options(rev_flags INTERFACE -fsanitize=${REV_SANITIZE} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(rev_flags INTERFACE -fsanitize=${REV_SANITIZE})
endif()

# The test programs' own code (the tests and their support files, not the
# libraries under test) mostly drives processes and waits on them: -O1 and
# line tables only (where the tree keeps debug information) halve its compile
# time and keep file:line in every sanitizer report and gdb backtrace.
add_library(rev_test_flags INTERFACE)
target_compile_options(rev_test_flags INTERFACE $<$<CONFIG:Release,RelWithDebInfo>:-O1>
                       $<$<CONFIG:RelWithDebInfo>:-g1>)

# rev_library(NAME DIR <dir> [DEPS ...]): a static library from DIR/*.cc and DIR/*/*.cc whose
# headers are included as "<dir-name>/<file>.h" relative to its parent.
function(rev_library name)
  cmake_parse_arguments(ARG "" "DIR;INCLUDE" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cc ${ARG_DIR}/*/*.cc)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
    target_link_libraries(${name} PUBLIC rev_flags ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_INCLUDE})
    target_link_libraries(${name} INTERFACE rev_flags ${ARG_DEPS})
  endif()
endfunction()

# rev_tests(NAME PATTERN <glob> [PROCESSORS n] [CPU percent] [TIMEOUT s] [FIXTURES f] DEPS ...):
# one GoogleTest program from the matching test files, registered test by
# test with CTest (FIXTURES: the CTest fixtures each test needs).
# PROCESSORS tells a plain `ctest -j` how many cores each test may keep busy
# at once (recogniser tests run several threads; running too many at once
# makes every one crawl). CPU is what a test uses on average, in percent of
# one core (default 100, at most 200): a test that mostly waits on real-time
# audio says 50. It is the test's share of the "cpu" resource, which
# scripts/test offers at 100 slots a core (ctest --resource-spec-file), so that
# waiting tests run side by side without crowding the ones that compute.
set(REV_TEST_DATA_DIR ${PROJECT_SOURCE_DIR}/rev-adadazu/tests/data)
# The speech sets of the real-model measurements (bench/quality/make_sets.py
# writes them there; tests/support/quality_sets.h reads them).
set(REV_QUALITY_SETS ${PROJECT_SOURCE_DIR}/third_party/quality-sets CACHE PATH
    "Folder of the speech sets made by bench/quality/make_sets.py")
function(rev_tests name)
  cmake_parse_arguments(ARG "" "PATTERN;PROCESSORS;CPU;TIMEOUT;FIXTURES" "DEPS;LABELS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  if(NOT ARG_CPU)
    set(ARG_CPU 100)
  endif()
  if(ARG_CPU GREATER 200)
    message(FATAL_ERROR "rev_tests(${name}): CPU ${ARG_CPU} is above 200")
  endif()
  # Under ThreadSanitizer the program a waiting test drives computes several
  # times slower and its share of a core doubles.
  if(REV_SANITIZE MATCHES "thread" AND ARG_CPU LESS 100)
    math(EXPR ARG_CPU "${ARG_CPU} * 2")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_PATTERN})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main rev_test_flags)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE REV_TEST_DATA_DIR="${REV_TEST_DATA_DIR}"
                             REV_QUALITY_SETS="${REV_QUALITY_SETS}")
  set(properties PROCESSORS ${ARG_PROCESSORS} RESOURCE_GROUPS cpu:${ARG_CPU})
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED ${ARG_FIXTURES})
  endif()
  # Parameterised cases are named by their generators; NO_PRETTY_VALUES keeps
  # gtest's byte dump of the parameter out of the test names.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${properties})
endfunction()
