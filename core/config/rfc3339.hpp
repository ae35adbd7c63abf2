#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ov::core {

// True for an RFC 3339 date and time ("2027-01-02T09:05:03Z", "...T09:05:03.5+02:00").
bool is_rfc3339_date_time(std::string_view text);

// The same form, also with a space between date and time, as milliseconds
// since 1970-01-01 00:00 UTC; digits of a fraction past the third are ignored.
std::optional<std::int64_t> parse_timestamp_ms(std::string_view text);

} // namespace ov::core
