# ov_embed_assets(<library> NAMESPACE <ns> FUNCTION <fn> DIR <dir> FILES <relative paths...> [DEPENDS <targets or files...>])
#
# Compresses each file under DIR with brotli and links the results into the
# static library <library> as read-only data, with
#     const ov::webview::AssetTable& <ns>::<fn>();
# declared in the generated header "<library>.hpp". Nothing is read at run time.
find_program(OV_BROTLI brotli REQUIRED)

function(ov_embed_assets library)
  cmake_parse_arguments(ARG "" "NAMESPACE;FUNCTION;DIR" "FILES;DEPENDS" ${ARGN})
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${library}")
  file(MAKE_DIRECTORY "${out}")
  set(asm "")
  set(decls "")
  set(rows "")
  set(stored_files "")
  set(index 0)
  foreach(rel IN LISTS ARG_FILES)
    set(src "${ARG_DIR}/${rel}")
    set(br "${out}/${index}.br")
    add_custom_command(OUTPUT "${br}"
      COMMAND "${OV_BROTLI}" -q 11 -f -o "${br}" "${src}"
      DEPENDS "${src}" ${ARG_DEPENDS}
      COMMENT "Compressing ${rel}"
      VERBATIM)
    list(APPEND stored_files "${br}")
    set(sym "${library}_${index}")
    string(APPEND asm
      "    \".section .rodata.${sym},\\\"a\\\"\\n.balign 16\\n.global ${sym}\\n${sym}:\\n\"\n"
      "    \".incbin \\\"${br}\\\"\\n.global ${sym}_end\\n${sym}_end:\\n.previous\\n\"\n")
    string(APPEND decls "extern const unsigned char ${sym}[];\nextern const unsigned char ${sym}_end[];\n")
    string(APPEND rows "        {\"/${rel}\", {${sym}, static_cast<std::size_t>(${sym}_end - ${sym})}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(GENERATE OUTPUT "${out}/${library}.hpp" CONTENT
"#pragma once
#include \"webview/asset_table.hpp\"
namespace ${ARG_NAMESPACE} {
const ov::webview::AssetTable& ${ARG_FUNCTION}();
}
")
  file(GENERATE OUTPUT "${out}/table.cpp" CONTENT
"#include \"${library}.hpp\"
// The compressed files, pulled into read-only data by the assembler.
__asm__(
${asm});
extern \"C\" {
${decls}}
namespace ${ARG_NAMESPACE} {
const ov::webview::AssetTable& ${ARG_FUNCTION}()
{
    static const ov::webview::AssetRow rows[] = {
${rows}    };
    static const ov::webview::AssetTable table{rows};
    return table;
}
}
")
  set_source_files_properties("${out}/table.cpp" PROPERTIES OBJECT_DEPENDS "${stored_files}")
  add_library(${library} STATIC "${out}/table.cpp" ${stored_files})
  target_include_directories(${library} PUBLIC "${out}")
  target_link_libraries(${library} PUBLIC ov::webview_assets)
endfunction()
