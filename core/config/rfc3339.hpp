#pragma once

#include <string_view>

namespace ov::core {

// True for an RFC 3339 date and time ("2027-01-02T09:05:03Z", "...T09:05:03.5+02:00").
bool is_rfc3339_date_time(std::string_view text);

} // namespace ov::core
