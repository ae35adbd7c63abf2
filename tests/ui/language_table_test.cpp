// The Languages section's table is the native language table: the same codes
// and names in the same order.

#include "core/config/language_table.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace {

// The rows of the page's table, as its source writes them: ["code", "Name"],
std::vector<std::pair<std::string, std::string>> page_rows()
{
    const std::string source = ov::test::read_file(OV_UI_LANGUAGE_NAMES);
    const std::regex row(R"re(\[\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\])re");
    std::vector<std::pair<std::string, std::string>> rows;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), row); it != std::sregex_iterator(); ++it)
        rows.emplace_back((*it)[1].str(), (*it)[2].str());
    return rows;
}

TEST(PageLanguageTable, HoldsTheNativeTableRowForRowInItsOrder)
{
    const auto rows = page_rows();
    const auto native = ov::core::language_table();
    ASSERT_EQ(rows.size(), native.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].first, native[i].code) << "row " << i;
        EXPECT_EQ(rows[i].second, native[i].name) << "row " << i;
    }
    EXPECT_EQ(rows.front(), (std::pair<std::string, std::string>{"auto", "Automatic"}));
    EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{"lo", "Lao"}));
}

} // namespace
