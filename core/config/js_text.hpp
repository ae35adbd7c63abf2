#pragma once
// Rules for keys and texts that the settings reader and the page commands
// take from the pages. All texts are UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace ov::core {

// A map key taken from user or application data, trimmed; nothing for the
// empty key and for "__proto__", "prototype" and "constructor".
std::optional<std::string> reject_js_unsafe_key(std::string_view key);

// "#" and six ASCII hexadecimal digits, nothing else.
bool is_valid_hex_colour(std::string_view text);

} // namespace ov::core
