# Compiler launcher, warnings and sanitizers shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # ccache caches units built with a precompiled header only when told that the header's
  # __DATE__, __TIME__ and -D macros cannot change its result.
  set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
else()
  set(launcher "")
endif()
# scripts/build-profile reads the CPU time of each compile and link step from step-cpu.log
# when asked for it; CCACHE_DISABLE=1 makes every step compile.
option(ORVANE_STEP_CPU "Log each compile and link step's CPU time in step-cpu.log (scripts/step-cpu)" OFF)
if(ORVANE_STEP_CPU)
  set(step_cpu "${PROJECT_SOURCE_DIR}/scripts/step-cpu" "${CMAKE_BINARY_DIR}/step-cpu.log")
  set(launcher ${step_cpu} ${launcher})
  set(CMAKE_C_LINKER_LAUNCHER ${step_cpu})
  set(CMAKE_CXX_LINKER_LAUNCHER ${step_cpu})
endif()
if(launcher)
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# mold links our test programs many times faster than ld.bfd, which matters because
# an edit of one library relinks every program above it; ld stays the fallback.
find_program(ORVANE_MOLD mold)
if(ORVANE_MOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12.1)
  add_link_options(-fuse-ld=mold)
endif()

# Our static libraries are thin archives, which name their objects rather than copy
# them: a second copy of every object on disk bought nothing, as nothing is installed.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Macros that change what the shared headers declare, set alike for every target so that
# one precompiled header serves them all (OrvanePrecompiled.cmake).
add_compile_options(-pthread)
add_compile_definitions(ASIO_STANDALONE ASIO_NO_DEPRECATED FMT_SHARED)

include(OrvanePrecompiled)
include(OrvaneUnity)

add_library(orvane_warnings INTERFACE)
target_compile_options(orvane_warnings INTERFACE -Wall -Wextra -Wpedantic)
# g++ 12 misreads Asio's coroutine frames (their own operator new and delete)
# as a mismatched pair whenever a coroutine is inlined.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(orvane_warnings INTERFACE -Wno-mismatched-new-delete)
endif()
# Through a precompiled header, g++ 12 no longer keeps the standard library's own
# inlined code out of its late bounds checks, and reports std::string's small-buffer
# copies as overflows (false, as in GCC bug 105651); without one it stays quiet.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13 AND ORVANE_PRECOMPILED_HEADERS)
  target_compile_options(orvane_warnings INTERFACE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()
if(ORVANE_WERROR)
  target_compile_options(orvane_warnings INTERFACE -Werror)
endif()

if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ORVANE_SANITIZE OR ORVANE_SANITIZE_THREAD)
  # The test presets send each process's report to a file of its own here (log_path=…/report.<pid>),
  # so the report of a child process whose output a test does not keep can still be read.
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/sanitizer")
endif()
if(ORVANE_SANITIZE_THREAD)
  if(ORVANE_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer does not combine with AddressSanitizer")
  endif()
  # Asio's fenced blocks use std::atomic_thread_fence, which g++ warns ThreadSanitizer cannot see.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# The tests' own code in the default build: lighter optimisation and line tables only,
# which compile in little more than half the time; the code they test keeps the build's
# options, and the debug preset has full debug information for stepping through a test.
# At -O1 g++ 12 takes std::optional's storage for maybe uninitialized where it is not.
function(orvane_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1 -Wno-maybe-uninitialized>)
endfunction()

# Every library and executable of ours links this for the common warning set, and reuses
# the precompiled headers of its layer (of its folder unless given).
#   orvane_target_defaults(<target> [base|desktop|test])
function(orvane_target_defaults target)
  target_link_libraries(${target} PRIVATE orvane_warnings)
  if(ARGC GREATER 1)
    set(layer ${ARGV1})
  else()
    orvane_pch_layer(${target} layer)
  endif()
  orvane_use_precompiled_headers(${target} ${layer})
  orvane_unity_mark(${target} ${layer})
endfunction()

# One static library of ours: its sources, its alias, our warnings and
# repository-rooted includes.
#   orvane_add_library(<target> ALIAS <namespace::name> SOURCES <file>...)
function(orvane_add_library target)
  cmake_parse_arguments(LIB "" "ALIAS" "SOURCES" ${ARGN})
  add_library(${target} STATIC ${LIB_SOURCES})
  add_library(${LIB_ALIAS} ALIAS ${target})
  orvane_target_defaults(${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()
