# Unity builds: each target of ours compiles its C++ sources in batches, a batch as one
# unit, so the headers its sources share are parsed, and the inline and template code they
# use is compiled, once per batch rather than once per source. The units of app/ are the
# heaviest; their batches are smaller, as an edit of one of its sources recompiles the whole
# batch. A test program's batches are the largest: most of a test unit's time goes to the
# templates of GoogleTest, Asio and the standard library that its sources share.
# The asan preset doubles the batches of the libraries and of app/: CI builds the program
# under the sanitizers once, and no one edits in that build.
#
# The batch files are our own rather than CMake's UNITY_BUILD, whose files name each source
# by its absolute path: a clone in another folder would then compile other texts and miss
# the compiler cache. Ours include each source by its path relative to the batch file, which
# is the same in every clone, as the presets keep the build folders inside the tree.
#
# A source stays a unit of its own when it has compile settings of its own, is generated,
# lies outside the tree, is listed by more than one target of its folder, or sets
# SKIP_UNITY_BUILD_INCLUSION (saying why). A target opts out with ORVANE_UNITY_BUILD OFF.
option(ORVANE_UNITY_BUILD "Compile the sources of each target of ours in batches, one unit per batch" ON)
set(ORVANE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources a unit in our libraries and programs")
set(ORVANE_UNITY_APP_BATCH_SIZE 4 CACHE STRING "Sources a unit under app/")
set(ORVANE_UNITY_TEST_BATCH_SIZE 16 CACHE STRING "Sources a unit in a test program")

# Called by orvane_target_defaults for each target of ours: notes the batch size of its folder,
# or of a test program (layer `test`).
#   orvane_unity_mark(<target> <layer>)
function(orvane_unity_mark target layer)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(layer STREQUAL "test")
    set(batch ${ORVANE_UNITY_TEST_BATCH_SIZE})
  elseif(folder MATCHES "^app(/|$)")
    set(batch ${ORVANE_UNITY_APP_BATCH_SIZE})
  else()
    set(batch ${ORVANE_UNITY_BATCH_SIZE})
  endif()
  set_property(TARGET ${target} PROPERTY ORVANE_UNITY_BATCH_SIZE ${batch})
endfunction()

# The sources of `target` that may be merged, as absolute paths, in the target's order.
function(_orvane_unity_candidates target shared out)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(candidates "")
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cc|cpp)$" OR source MATCHES "^\\$<")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE inside)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
    if(NOT inside OR generated OR path IN_LIST shared)
      continue()
    endif()
    set(own_settings FALSE)
    foreach(property GENERATED COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                     SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY)
      get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own_settings TRUE)
      endif()
    endforeach()
    if(NOT own_settings)
      list(APPEND candidates "${path}")
    endif()
  endforeach()
  set(${out} "${candidates}" PARENT_SCOPE)
endfunction()

# Writes the batch files of `target` and compiles them in place of the sources they include.
function(_orvane_unity_merge target shared)
  get_target_property(batch ${target} ORVANE_UNITY_BATCH_SIZE)
  _orvane_unity_candidates(${target} "${shared}" candidates)
  list(LENGTH candidates count)
  if(count LESS 2)
    return()  # a batch of one would only be a new unit to cache
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(unity_dir "${binary_dir}/unity/${target}")
  # Batch i holds the candidates i*batch .. i*batch+batch-1, in the target's order.
  set(batches "")
  set(position 0)
  foreach(member IN LISTS candidates)
    math(EXPR index "${position} / ${batch}")
    file(RELATIVE_PATH relative "${unity_dir}" "${member}")
    if(NOT index IN_LIST batches)
      list(APPEND batches ${index})
      set(content_${index} "/* Written by CMake (cmake/OrvaneUnity.cmake): one unit of ${target}. */\n")
    endif()
    string(APPEND content_${index} "#include \"${relative}\"\n")
    math(EXPR position "${position} + 1")
  endforeach()
  set(written "")
  foreach(index IN LISTS batches)
    set(unit "${unity_dir}/unity_${index}.cpp")
    file(CONFIGURE OUTPUT "${unit}" CONTENT "${content_${index}}" @ONLY)
    list(APPEND written "${unit}")
  endforeach()
  set_source_files_properties(${candidates} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${written})
  # A merged source is no longer its unit's main file, so g++ takes the types of its anonymous
  # namespace (and the coroutine frames holding them) for ones a header would share between
  # units; in a batch they are still the file's own.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_source_files_properties(${written} TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  endif()
endfunction()

# Called once all targets are declared, as sources may be added to a target after its
# declaration. Source folders are walked from the top, as a folder lists only its own targets.
function(orvane_enable_unity_builds)
  if(NOT ORVANE_UNITY_BUILD)
    return()
  endif()
  set(folders "${PROJECT_SOURCE_DIR}")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(all_targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
    # Sources listed by two targets of one folder stay single: whether a source is compiled is
    # a property of the folder, not of the target.
    set(ours "")
    set(seen "")
    set(shared "")
    foreach(target IN LISTS all_targets)
      get_target_property(source_dir ${target} SOURCE_DIR)
      get_target_property(sources ${target} SOURCES)
      foreach(source IN LISTS sources)
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${source_dir}" NORMALIZE OUTPUT_VARIABLE path)
        if(path IN_LIST seen)
          list(APPEND shared "${path}")
        else()
          list(APPEND seen "${path}")
        endif()
      endforeach()
      get_property(batch TARGET ${target} PROPERTY ORVANE_UNITY_BATCH_SIZE)
      get_property(chosen TARGET ${target} PROPERTY ORVANE_UNITY_BUILD SET)
      get_property(choice TARGET ${target} PROPERTY ORVANE_UNITY_BUILD)
      if(batch AND (NOT chosen OR choice))
        list(APPEND ours ${target})
      endif()
    endforeach()
    foreach(target IN LISTS ours)
      _orvane_unity_merge(${target} "${shared}")
    endforeach()
  endwhile()
endfunction()
