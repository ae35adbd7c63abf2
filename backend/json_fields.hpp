#pragma once

// Reading single members of service replies and page arguments, where a member
// of the wrong type counts as absent.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace ov::backend {

// The member's text when `value` is an object holding it as a JSON string.
inline std::optional<std::string> string_member(const nlohmann::ordered_json& value, const char* name)
{
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(name);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// Whether the member is the JSON value true (not "true", not 1).
inline bool is_true_member(const nlohmann::ordered_json& value, const char* name)
{
    if (!value.is_object())
        return false;
    auto it = value.find(name);
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

} // namespace ov::backend
