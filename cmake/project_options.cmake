# Warnings, sanitizers and assertions are applied to the project's own targets
# only (through relay_sweep_target), never globally: GoogleTest and other
# dependencies are built or linked as they come.

# The warnings alone, for a program of the project that must stay free of
# instrumentation (relay_sweep_warnings_only).
add_library(relay_sweep_warnings INTERFACE)
target_compile_options(relay_sweep_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  $<$<BOOL:${RELAY_SWEEP_WERROR}>:-Werror>)

# Everything a target of this project gets: the warnings, then the checks
# that this build asks for.
add_library(relay_sweep_options INTERFACE)
target_link_libraries(relay_sweep_options INTERFACE relay_sweep_warnings)
if(RELAY_SWEEP_ASSERTIONS)
  target_compile_definitions(relay_sweep_options INTERFACE _GLIBCXX_ASSERTIONS)
endif()
if(RELAY_SWEEP_SANITIZE)
  set(_relay_sweep_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(relay_sweep_options INTERFACE ${_relay_sweep_san})
  target_link_options(relay_sweep_options INTERFACE ${_relay_sweep_san})
endif()
if(RELAY_SWEEP_FUZZ)
  # Coverage instrumentation for libFuzzer in every target of the project;
  # only the fuzz targets themselves link the fuzzer's main (fuzz/).
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "RELAY_SWEEP_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  target_compile_options(relay_sweep_options INTERFACE -fsanitize=fuzzer-no-link)
endif()

# relay_sweep_target(<target>): gives a target of this project its warnings,
# sanitizers and include root.
function(relay_sweep_target target)
  target_link_libraries(${target} PRIVATE relay_sweep_options)
endfunction()

# relay_sweep_warnings_only(<target>): the project's warnings without its
# sanitizers, assertions or fuzzing instrumentation, for a helper program
# that tests start so often that instrumentation would dominate their time.
function(relay_sweep_warnings_only target)
  target_link_libraries(${target} PRIVATE relay_sweep_warnings)
endfunction()

# relay_sweep_test(<name> SOURCES ... LIBS ... [DEFINITIONS ...] [PREFIX p]):
# one GoogleTest binary whose tests CTest discovers when they are run, not at
# build time, so that a test binary that needs a helper built later does not
# break the build. PREFIX tells apart the tests of a binary that runs the
# same test sources as another one, built differently (DEFINITIONS).
function(relay_sweep_test name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;LABELS;DEFINITIONS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  relay_sweep_target(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  set(_discover DISCOVERY_MODE PRE_TEST)
  if(T_PREFIX)
    list(APPEND _discover TEST_PREFIX "${T_PREFIX}")
  endif()
  if(T_LABELS)
    gtest_discover_tests(${name} ${_discover} PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} ${_discover})
  endif()
endfunction()
