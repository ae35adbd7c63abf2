# Fails when a library includes a header of a library above it.
#   cmake -DSOURCE_DIR=<tree> -P include_layers.cmake
#
# The folders from the bottom up; each may include its own headers and those
# of the folders before it. A folder of core/ or platform/ is a library of its
# own; platform/ itself holds the contract its folders implement.
set(layers
  core/base core/text core/desktop core/json core/command core/log core/async core/env core/fs core/config
  core/transcription core/dictionary core/correction core/audio core/recording
  audio
  platform/dbus platform platform/system platform/compositor platform/layout platform/x11 platform/wayland
  platform/atspi platform/focused_app platform/integration
  hotkey backend webview app)

function(library_of path out)
  if(path MATCHES "^(core|platform)/([a-z0-9_]+)/")
    set(${out} "${CMAKE_MATCH_1}/${CMAKE_MATCH_2}" PARENT_SCOPE)
  elseif(path MATCHES "^([a-z_]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(upward "")
foreach(library IN LISTS layers)
  list(FIND layers ${library} rank)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${library}/*.hpp ${SOURCE_DIR}/${library}/*.cpp)
  foreach(source IN LISTS sources)
    library_of(${source} owner)
    if(NOT owner STREQUAL library)
      continue()   # a folder's sources are checked as that folder's, not as its parent's
    endif()
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^#include \"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
      library_of(${header} target)
      list(FIND layers "${target}" target_rank)
      if(target_rank GREATER rank)
        list(APPEND upward "${source} includes ${header}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(upward)
  list(JOIN upward "\n  " listed)
  message(FATAL_ERROR "Includes of a library above:\n  ${listed}")
endif()
