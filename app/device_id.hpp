#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ov::app {

inline constexpr const char* kDeviceIdFileName = "device-id";

// A UUID in any of its usual text forms (hyphenated, 32 hex digits, in braces,
// "urn:uuid:…"), surrounding white space ignored, as lower-case hyphenated text.
std::optional<std::string> normalise_uuid(std::string_view text);

// The device identifier kept in `device-id` in the product folder: read and
// normalised when valid (the file is left as it is), made anew when missing or
// invalid. Nothing when the file cannot be read or a new one cannot be saved.
std::optional<std::string> load_device_id(const std::filesystem::path& product_folder);

} // namespace ov::app
