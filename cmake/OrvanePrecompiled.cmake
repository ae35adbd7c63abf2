# Precompiled headers: one set per layer of the tree, compiled once and reused by every
# target of that layer. Parsing the standard library, Asio, nlohmann::json, fmt, GTK,
# WebKitGTK and GoogleTest was most of the work of a typical unit.
#
# GCC uses a precompiled header only where the macros it saw are defined alike, so the
# definitions those headers react to are set for every target (OrvaneCompiler.cmake), and
# CMake's -Winvalid-pch under -Werror turns a header that cannot be used into a build
# error rather than a silently slow build.
#
# GCC writes a precompiled header before it instantiates the templates that the inline
# code of its headers uses, so every unit built on it instantiates them again: 3 to 4 s
# of CPU for an empty unit here, over a third of it for nlohmann::json's string literals. A
# header goes into a layer only when most units of that layer need it.
#
#   base     the standard library, Asio, fmt, nlohmann::json         every library
#   desktop  base and GLib, GIO, GTK, WebKitGTK                      webview/ and app/
#   test     desktop and GoogleTest                                  the test programs

option(ORVANE_PRECOMPILED_HEADERS "Compile the headers shared by most units once per layer" ON)

set(ORVANE_PCH_DIR "${CMAKE_CURRENT_LIST_DIR}/pch")

# The layer a target of ours reuses: tests say so; libraries and programs take theirs
# from the folder they are declared in.
function(orvane_pch_layer target out)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(folder MATCHES "^(app|webview)(/|$)")
    set(${out} desktop PARENT_SCOPE)
  else()
    set(${out} base PARENT_SCOPE)
  endif()
endfunction()

function(orvane_use_precompiled_headers target layer)
  if(ORVANE_PRECOMPILED_HEADERS)
    target_precompile_headers(${target} REUSE_FROM orvane_pch_${layer})
  endif()
endfunction()

# Declared before the first target that reuses them.
function(orvane_define_precompiled_headers)
  if(NOT ORVANE_PRECOMPILED_HEADERS)
    return()
  endif()
  find_package(nlohmann_json REQUIRED)
  find_package(fmt REQUIRED)
  pkg_check_modules(ORVANE_PCH_DESKTOP REQUIRED IMPORTED_TARGET gio-2.0 gtk+-3.0 webkit2gtk-4.1)

  set(layers base desktop)
  if(ORVANE_BUILD_TESTS)
    find_package(GTest REQUIRED)
    list(APPEND layers test)
  endif()
  foreach(layer IN LISTS layers)
    add_library(orvane_pch_${layer} OBJECT "${ORVANE_PCH_DIR}/empty.cpp")
    target_link_libraries(orvane_pch_${layer} PRIVATE orvane_warnings nlohmann_json::nlohmann_json fmt::fmt)
    target_precompile_headers(orvane_pch_${layer} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${ORVANE_PCH_DIR}/${layer}.hpp>")
  endforeach()
  target_link_libraries(orvane_pch_desktop PRIVATE PkgConfig::ORVANE_PCH_DESKTOP)
  if(ORVANE_BUILD_TESTS)
    target_link_libraries(orvane_pch_test PRIVATE PkgConfig::ORVANE_PCH_DESKTOP GTest::gtest GTest::gmock)
    orvane_test_code_options(orvane_pch_test)
  endif()
endfunction()
