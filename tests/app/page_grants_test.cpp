#include "app/page_grants.hpp"

#include <gtest/gtest.h>

namespace ov::app {
namespace {

constexpr const char* kMainPage = "orvane://localhost/index.html";
constexpr const char* kIndicatorPage = "orvane://localhost/recording-indicator-canvas.html";

struct RequestCase {
    const char* name;
    const char* window;
    const char* page;
    bool allowed;
};

TEST(PageGrants, EachWindowGetsTheApplicationsCommandsAndOnlyTheGrantedOperations)
{
    const auto rules = page_access_rules();
    const RequestCase cases[] = {
        // Commands one page uses are open to the other page too.
        {"get_config", "indicator", kIndicatorPage, true},
        {"cancel_recording", "main", kMainPage, true},
        {"cancel_recording", "indicator", kIndicatorPage, true},
        {"start_recording", "indicator", kIndicatorPage, true},
        // A window of another label keeps the commands, not the operations.
        {"get_config", "preview", kMainPage, true},
        {"plugin:event|listen", "preview", kMainPage, false},
        // Listening, the notification permission query and a window drag are granted to both.
        {"plugin:event|listen", "main", kMainPage, true},
        {"plugin:event|unlisten", "indicator", kIndicatorPage, true},
        {"plugin:notification|is_permission_granted", "indicator", kIndicatorPage, true},
        {"plugin:window|start_dragging", "main", kMainPage, true},
        // Nothing that changes a window or reaches the clipboard, dialogs, opener, notifications or updater.
        {"plugin:window|close", "main", kMainPage, false},
        {"plugin:window|hide", "main", kMainPage, false},
        {"plugin:clipboard-manager|write_text", "main", kMainPage, false},
        {"plugin:opener|open_url", "main", kMainPage, false},
        {"plugin:notification|notify", "main", kMainPage, false},
        {"plugin:notification|request_permission", "indicator", kIndicatorPage, false},
        {"plugin:dialog|message", "main", kMainPage, false},
        {"plugin:updater|check", "main", kMainPage, false},
        // A page that is not ours gets nothing, our own commands included.
        {"get_config", "main", "https://example.com/", false},
        {"plugin:event|listen", "main", "https://example.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ov::webview::check_page_request(rules, c.name, c.window, c.page), c.allowed)
            << c.name << " from " << c.window << " at " << c.page;
}

} // namespace
} // namespace ov::app
