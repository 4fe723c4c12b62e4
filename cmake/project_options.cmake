# A 64-bit time_t everywhere: where the C library's default is 32 bits
# (glibc on i386 keeps it), a creation time after 2038-01-19 03:14:07 UTC
# would be shown as a date in 1901 and a clock past it could not be read.
# glibc takes _TIME_BITS=64 only together with _FILE_OFFSET_BITS=64; both
# are no-ops where time_t and off_t are 64 bits already. Set for the whole
# project, every target and the checks below alike, so that no two of its
# objects disagree on the size of time_t.
add_compile_definitions(_TIME_BITS=64 _FILE_OFFSET_BITS=64)
include(CheckTypeSize)
set(CMAKE_REQUIRED_DEFINITIONS -D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64)
check_type_size("time_t" RELAY_SWEEP_SIZEOF_TIME_T LANGUAGE CXX)
unset(CMAKE_REQUIRED_DEFINITIONS)
if(NOT RELAY_SWEEP_SIZEOF_TIME_T EQUAL 8)
  message(FATAL_ERROR "time_t is ${RELAY_SWEEP_SIZEOF_TIME_T} bytes wide even with _TIME_BITS=64: relay-sweep "
    "needs a 64-bit time_t to show and judge times after 2038 (a C library with 64-bit time support, such as "
    "glibc 2.34 or later, brings it)")
endif()

# The scans of the listing and of the text that go sixteen bytes at a time
# with SSE2 have word-at-a-time twins, which every machine without SSE2
# runs. RELAY_SWEEP_PORTABLE_SCAN builds the twins in their place, for a
# whole build (the benchmark's portable tree); on a machine with SSE2 the
# tests also run over the twins, in binaries of their own
# (RELAY_SWEEP_SCAN_TWINS), built with relay_sweep_portable_scan.
function(relay_sweep_portable_scan target)
  target_compile_definitions(${target} PRIVATE RELAY_SWEEP_PORTABLE_SCAN)
endfunction()
if(RELAY_SWEEP_PORTABLE_SCAN)
  add_compile_definitions(RELAY_SWEEP_PORTABLE_SCAN)
endif()
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#ifndef __SSE2__\n#error no SSE2\n#endif\nint main() { return 0; }" RELAY_SWEEP_HAS_SSE2)
if(RELAY_SWEEP_HAS_SSE2 AND NOT RELAY_SWEEP_PORTABLE_SCAN)
  set(RELAY_SWEEP_SCAN_TWINS ON)
else()
  set(RELAY_SWEEP_SCAN_TWINS OFF)
endif()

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

# The tests' own code (the test binaries, their shared helpers and the
# recording tool) takes RELAY_SWEEP_TEST_CODE_OPTIONS after the build's
# flags; the product's libraries, which the tests link, never do. A package
# build compiles the tests once per architecture, and without optimisation
# they compile in well under half the time (debian/rules).
set(RELAY_SWEEP_TEST_CODE_OPTIONS "" CACHE STRING
  "Compile options for the tests' own code alone, after the build's flags (a list)")
add_library(relay_sweep_test_code INTERFACE)
target_compile_options(relay_sweep_test_code INTERFACE ${RELAY_SWEEP_TEST_CODE_OPTIONS})

# relay_sweep_test(<name> SOURCES ... LIBS ... [LABELS ...] [PREFIX p]):
# one GoogleTest binary whose tests CTest discovers when they are run, not at
# build time, so that a test binary that needs a helper built later does not
# break the build. PREFIX tells apart the tests of a binary that runs the
# same test sources as another one, built differently.
function(relay_sweep_test name)
  cmake_parse_arguments(T "" "PREFIX" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  relay_sweep_target(${name})
  target_link_libraries(${name} PRIVATE relay_sweep_test_code)
  # One translation unit per test binary: GoogleTest's header costs more to
  # compile than most test files, and every build of the package compiles
  # the tests again, once per architecture. scripts/tests-one-by-one turns
  # it off, so that a test file that compiles only beside its siblings shows.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${RELAY_SWEEP_TEST_UNITY} UNITY_BUILD_BATCH_SIZE 0)
  # The binaries whose unit joins several test files, for
  # scripts/tests-one-by-one; a twin (PREFIX) compiles the same files.
  list(LENGTH T_SOURCES _sources)
  if(_sources GREATER 1 AND NOT T_PREFIX)
    set_property(GLOBAL APPEND PROPERTY RELAY_SWEEP_UNITY_TESTS ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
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
