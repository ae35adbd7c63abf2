#include "core/config/rfc3339.hpp"

#include <gtest/gtest.h>

namespace ov::core {
namespace {

TEST(Timestamp, ParsesDateTimesToUtcMilliseconds)
{
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2027-01-02T09:05:03.007Z", 1798880703007},
        {"2027-01-02t09:05:03.007z", 1798880703007},
        {"2027-01-02 09:05:03.007Z", 1798880703007},
        {"2027-01-02T11:05:03.0071234+02:00", 1798880703007},
        {"2027-01-02T08:35:03.5-00:30", 1798880703500},
        {"2024-02-29T00:00:00Z", 1709164800000},
        {"1969-12-31T23:59:59.999Z", -1},
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2027-01-02", std::nullopt},
        {"2027-01-02T09:05Z", std::nullopt},
        {"2027-01-02T09:05:03", std::nullopt},
        {"2027-01-02T09:05:03.Z", std::nullopt},
        {"2027-01-02T24:00:00Z", std::nullopt},
        {"2027-01-02T09:05:03Z ", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, millis] : cases)
        EXPECT_EQ(parse_timestamp_ms(text), millis) << text;
    EXPECT_FALSE(is_rfc3339_date_time("2027-01-02 09:05:03Z"));
    EXPECT_TRUE(is_rfc3339_date_time("2027-01-02T09:05:03Z"));
}

} // namespace
} // namespace ov::core
