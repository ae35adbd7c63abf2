# orvane_add_test(<name> LABEL unit|desktop SOURCES ... [LIBS ...])
#
# One GoogleTest executable whose cases are registered with CTest one by one.
# "desktop" tests need the test rig (Xvfb, private buses, PulseAudio, keyring);
# "unit" tests touch nothing outside their temporary folder.
include(GoogleTest)
find_package(GTest REQUIRED)

set(ORVANE_TEST_TIMEOUT 180 CACHE STRING "Seconds before CTest gives up on one test case")
# GoogleTest's line for a failed assertion ("file.cpp:12: Failure") and for a failed case.
set(ORVANE_TEST_FAILURE_LINE "\\.(cpp|hpp):[0-9]+: Failure|\\[  FAILED  \\]")

function(orvane_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL MATCHES "^(unit|desktop)$")
    message(FATAL_ERROR "orvane_add_test(${name}): LABEL must be unit or desktop")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  orvane_target_defaults(${name} test)
  orvane_test_code_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # A desktop case runs its own display server, buses and toolkit processes,
  # so it counts as two of the processors `ctest -j` shares out.
  set(processors 1)
  if(ARG_LABEL STREQUAL "desktop")
    set(processors 2)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Listing the cases of a sanitizer build on a busy machine can take more than the default 5 s.
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ORVANE_TEST_TIMEOUT} PROCESSORS ${processors}
    # A case whose process ends with code 0 before GoogleTest reports (code
    # under test that calls _exit, as the quit watchdog does) still fails when
    # an assertion had failed.
    FAIL_REGULAR_EXPRESSION "${ORVANE_TEST_FAILURE_LINE}")
endfunction()

# orvane_add_program_test(<name> ...) takes the arguments of orvane_add_test, for a
# test that runs the built program: ORVANE_EXECUTABLE names it, and it is built first.
function(orvane_add_program_test name)
  orvane_add_test(${name} ${ARGN})
  target_compile_definitions(${name} PRIVATE ORVANE_EXECUTABLE="$<TARGET_FILE:orvane>")
  add_dependencies(${name} orvane)
endfunction()
