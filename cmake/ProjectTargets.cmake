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

# rev_library(NAME DIR <dir> [DEPS ...]): a static library from DIR/*.cc whose
# headers are included as "<dir-name>/<file>.h" relative to its parent.
function(rev_library name)
  cmake_parse_arguments(ARG "" "DIR;INCLUDE" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cc)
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

# rev_tests(NAME PATTERN <glob> [PROCESSORS n] [TIMEOUT s] [FIXTURES f] DEPS ...):
# one GoogleTest program from the matching test files, registered test by
# test with CTest (FIXTURES: the CTest fixtures each test needs).
# PROCESSORS tells ctest how many cores each test keeps busy (recogniser tests
# run several threads; running too many at once makes every one crawl).
set(REV_TEST_DATA_DIR ${PROJECT_SOURCE_DIR}/rev-adadazu/tests/data)
function(rev_tests name)
  cmake_parse_arguments(ARG "" "PATTERN;PROCESSORS;TIMEOUT;FIXTURES" "DEPS;LABELS" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${ARG_PATTERN})
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE REV_TEST_DATA_DIR="${REV_TEST_DATA_DIR}")
  set(properties PROCESSORS ${ARG_PROCESSORS})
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
