#pragma once

// JSON texts nested to a chosen depth, for the readers' nesting limit.

#include <cstddef>
#include <string>

namespace ov::test {

// `depth` arrays around a zero: "[[0]]" for 2.
inline std::string nested_arrays(std::size_t depth)
{
    return std::string(depth, '[') + "0" + std::string(depth, ']');
}

// `depth` objects, each the value of "k" in the one around it: {"k":{"k":{}}} for 3.
inline std::string nested_objects(std::size_t depth)
{
    if (depth == 0)
        return "0";
    std::string text;
    text.reserve(depth * 6);
    for (std::size_t i = 1; i < depth; ++i)
        text += "{\"k\":";
    text += "{}";
    text.append(depth - 1, '}');
    return text;
}

} // namespace ov::test
