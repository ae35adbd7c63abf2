#pragma once

// Log records as tests look for them: the records of one code, and a record
// printed as a failed comparison shows it.

#include "core/log/log.hpp"

#include <cstddef>
#include <ostream>
#include <string_view>
#include <vector>

namespace ov::log {

inline void PrintTo(const Record& record, std::ostream* out)
{
    *out << record.target << ": " << record.message;
}

} // namespace ov::log

namespace ov::test {

// The records whose message holds `code`, such as "[E-START-02]", in order.
inline std::vector<ov::log::Record> records_of(const ov::log::Capture& log, std::string_view code)
{
    std::vector<ov::log::Record> kept;
    for (auto& record : log.records())
        if (record.message.find(code) != std::string_view::npos)
            kept.push_back(record);
    return kept;
}

// How many records of `level` hold `text`.
inline std::size_t count_records(const ov::log::Capture& log, ov::log::Level level, std::string_view text)
{
    std::size_t count = 0;
    for (const auto& record : log.records())
        count += record.level == level && record.message.find(text) != std::string_view::npos;
    return count;
}

} // namespace ov::test
