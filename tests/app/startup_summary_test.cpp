/*
 * Builds the start-up summary from hand-filled facts, with no program running, and checks the JSON
 * that would be logged. The object form is read field by field; the text form is parsed back,
 * since invalid bytes matter when it is turned into text.
 */
#include "app/startup.hpp"
#include "platform/system/os_info.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

namespace ov::app {
namespace {

TEST(StartupSummary, WritesTheDesktopNamesWithoutSeparatorsOfMissingOnes)
{
    const struct {
        std::string joined;
        std::string written;
    } cases[] = {
        {":", ""},
        {"gnome:", "gnome"},
        {":gnome", "gnome"},
        {"gnome:gnome", "gnome:gnome"},
        {"ubuntu:gnome:ubuntu", "ubuntu:gnome:ubuntu"},
    };
    for (const auto& c : cases) {
        // Fresh facts for each case, so the joined desktop names are the one input that differs.
        StartupFacts facts;
        facts.session.desktop = c.joined;
        EXPECT_EQ(startup_summary(facts)["desktop"], c.written) << c.joined;
    }
}

TEST(StartupSummary, TextOutsideUtf8IsLoggedRepairedInsteadOfEndingStartup)
{
    StartupFacts facts;
    facts.os_version = "6.1\xff";
    // 0xff never occurs in UTF-8, and 0xc3 needs a continuation byte that "o" is not. Each becomes
    // one U+FFFD (ef bf bd), and the trailing colon is still dropped.
    facts.session.desktop = "gn\xc3ome:";
    std::string line;
    ASSERT_NO_THROW(line = startup_summary_text(facts));
    const auto parsed = nlohmann::ordered_json::parse(line);
    EXPECT_EQ(parsed["osVersion"], "6.1\xef\xbf\xbd");
    EXPECT_EQ(parsed["desktop"], "gn\xef\xbf\xbdome");
}

TEST(StartupSummary, NamesTheProcessorFamilyTheProgramWasBuiltFor)
{
    // The same name the support bundle reports, never a fixed one.
    EXPECT_EQ(startup_summary(StartupFacts{})["arch"], ov::platform::system::build_target_arch());
}

} // namespace
} // namespace ov::app
