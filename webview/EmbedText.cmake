# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<fn> -P EmbedText.cmake
# Writes a C++ source whose function returns the whole input file as text.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE "${OUTPUT}.tmp"
"#include <string_view>
namespace ${NAMESPACE} {
namespace {
constexpr char kText[] = {${bytes} 0};
}
std::string_view ${FUNCTION}() { return {kText, sizeof kText - 1}; }
}
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
