#include "app/window/page_grants.hpp"

#include <gtest/gtest.h>

namespace ov::app::window {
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
        {"plugin:window|is_visible", "preview", kMainPage, false},
        // The one operation the framework serves and the pages use: whether their window is shown.
        {"plugin:window|is_visible", "main", kMainPage, true},
        {"plugin:window|is_visible", "indicator", kIndicatorPage, true},
        // Nothing the framework does not serve: no operation is granted without its handler.
        {"plugin:event|listen", "main", kMainPage, false},
        {"plugin:notification|is_permission_granted", "indicator", kIndicatorPage, false},
        {"plugin:window|start_dragging", "main", kMainPage, false},
        {"plugin:menu|new", "main", kMainPage, false},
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
        {"plugin:window|is_visible", "main", "https://example.com/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ov::webview::check_page_request(rules, c.name, c.window, c.page), c.allowed)
            << c.name << " from " << c.window << " at " << c.page;
}

} // namespace
} // namespace ov::app::window
