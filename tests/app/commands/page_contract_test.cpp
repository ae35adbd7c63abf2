// The pages' table of commands (ui/src/bridge/commands.ts) against the
// application's lists of names: a page may only call a name the application
// registers, and the application registers no name that no page declares
// unless it says why.

#include "app/command_table/page_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace ov::app::command_table {
namespace {

using Names = std::set<std::string, std::less<>>;

// The keys of `export interface Commands { … }`, one entry a line at two spaces' indent.
Names declared_page_commands(const std::string& path)
{
    std::ifstream file(path);
    Names names;
    const std::regex entry(R"re(^  (?:"([^"]+)"|([A-Za-z_][A-Za-z0-9_]*))\??:)re");
    bool inside = false;
    for (std::string line; std::getline(file, line);) {
        if (!inside) {
            inside = line.starts_with("export interface Commands {");
            continue;
        }
        if (line.starts_with("}"))
            break;
        if (std::smatch match; std::regex_search(line, match, entry))
            names.insert(match[1].matched ? match[1].str() : match[2].str());
    }
    return names;
}

Names names_of(std::initializer_list<std::span<const std::string_view>> lists)
{
    Names names;
    for (const auto list : lists)
        names.insert(list.begin(), list.end());
    return names;
}

std::string listed(const Names& names)
{
    std::string text;
    for (const auto& name : names)
        text += " " + name;
    return text;
}

Names difference(const Names& from, const Names& without)
{
    Names out;
    std::ranges::set_difference(from, without, std::inserter(out, out.end()));
    return out;
}

class PageContract : public ::testing::Test {
protected:
    const Names declared = declared_page_commands(ORVANE_PAGE_COMMANDS_TS);
};

TEST_F(PageContract, EveryCommandThePagesDeclareIsRegisteredOrAnsweredElsewhere)
{
    ASSERT_TRUE(declared.contains("quit_app")) << "no commands read from " << ORVANE_PAGE_COMMANDS_TS;
    const auto unknown = difference(declared, names_of({kPageCommands, kCommandsAnsweredElsewhere}));
    EXPECT_TRUE(unknown.empty()) << "declared for the pages but not registered:" << listed(unknown);
}

TEST_F(PageContract, EveryRegisteredCommandIsDeclaredForThePagesOrListedWithWhyNot)
{
    const auto undeclared = difference(names_of({kPageCommands, kCommandsAnsweredElsewhere}), declared);
    EXPECT_TRUE(undeclared.empty()) << "listed for the pages but not declared in commands.ts:" << listed(undeclared);
    // A name the pages do call belongs in the pages' list, not among the uncalled ones.
    const auto uncalled = names_of({kUncalledCommands, kTestBuildCommands});
    const auto called = difference(uncalled, difference(uncalled, declared));
    EXPECT_TRUE(called.empty()) << "listed as called by no page, yet declared for the pages:" << listed(called);
}

TEST_F(PageContract, NoNameIsListedTwice)
{
    const auto lists = {std::span<const std::string_view>(kPageCommands),
                        std::span<const std::string_view>(kUncalledCommands),
                        std::span<const std::string_view>(kTestBuildCommands),
                        std::span<const std::string_view>(kCommandsAnsweredElsewhere)};
    std::size_t total = 0;
    for (const auto list : lists)
        total += list.size();
    EXPECT_EQ(names_of(lists).size(), total);
}

} // namespace
} // namespace ov::app::command_table
