# clang-tidy target: the checks in .clang-tidy, every finding an error, over
# the project's own non-test sources (base/, text/, relay/, app/ and, in a
# build with RELAY_SWEEP_FUZZ, fuzz/) as this build compiles them. Tests are
# left out: they move from objects and build fixtures on purpose.
#
#   cmake --build build/fuzz --target clang-tidy
find_program(RELAY_SWEEP_RUN_CLANG_TIDY NAMES run-clang-tidy-14 run-clang-tidy)
find_program(RELAY_SWEEP_CLANG_TIDY NAMES clang-tidy-14 clang-tidy)
if(RELAY_SWEEP_RUN_CLANG_TIDY AND RELAY_SWEEP_CLANG_TIDY)
  add_custom_target(clang-tidy
    COMMAND ${RELAY_SWEEP_RUN_CLANG_TIDY} -quiet -j 2
      -clang-tidy-binary ${RELAY_SWEEP_CLANG_TIDY}
      -p ${CMAKE_BINARY_DIR}
      "^${PROJECT_SOURCE_DIR}/(base|text|relay|app|fuzz)/[a-z0-9_]+(?<!_test)\\.cpp$"
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    COMMENT "clang-tidy over the project's own sources"
    VERBATIM
    USES_TERMINAL)
endif()
