# Compiler launcher, warnings and sanitizers shared by every target.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # ccache caches units built with a precompiled header only when told that the header's
  # __DATE__, __TIME__ and -D macros cannot change its result.
  set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros "${CCACHE_PROGRAM}")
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
# A source merged into a unity unit is no longer its unit's main file, so g++ takes the
# types of its anonymous namespace (and the coroutine frames holding them) for ones a header
# would share between units; in a unity unit they are still the file's own.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(orvane_warnings INTERFACE
    $<$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>:-Wno-subobject-linkage>)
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
  orvane_unity_batch_size(batch)
  set_property(TARGET ${target} PROPERTY ORVANE_UNITY_BATCH_SIZE ${batch})
endfunction()

# Unity builds: each target of ours compiles its sources in batches, a batch as one unit,
# so the headers its sources share are parsed once per batch rather than once per source.
# The units of app/ are the heaviest; their batches are smaller, as an edit of one of its
# sources recompiles the whole batch. A target that cannot be merged sets UNITY_BUILD OFF
# itself, and a source SKIP_UNITY_BUILD_INCLUSION, each saying why.
option(ORVANE_UNITY_BUILD "Compile the sources of each target of ours in batches, one unit per batch" ON)
set(ORVANE_UNITY_BATCH_SIZE 8)
set(ORVANE_UNITY_APP_BATCH_SIZE 4)

function(orvane_unity_batch_size out)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(folder MATCHES "^app(/|$)")
    set(${out} ${ORVANE_UNITY_APP_BATCH_SIZE} PARENT_SCOPE)
  else()
    set(${out} ${ORVANE_UNITY_BATCH_SIZE} PARENT_SCOPE)
  endif()
endfunction()

# Called once all targets are declared: a target of ours with more than one source is built
# in batches (a batch of one source would only make a new unit to cache). Source folders are
# walked from the top, as targets are only listed by the folder that declares them.
function(orvane_enable_unity_builds)
  if(NOT ORVANE_UNITY_BUILD)
    return()
  endif()
  set(folders "${PROJECT_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_property(batch TARGET ${target} PROPERTY ORVANE_UNITY_BATCH_SIZE)
      get_property(decided TARGET ${target} PROPERTY UNITY_BUILD SET)
      if(NOT batch OR decided)
        continue()
      endif()
      get_property(sources TARGET ${target} PROPERTY SOURCES)
      list(FILTER sources INCLUDE REGEX "\\.(c|cc|cpp)$")
      list(LENGTH sources count)
      if(count GREATER 1)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
      endif()
    endforeach()
  endwhile()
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
