#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace ov::test {
namespace {

using nlohmann::json;

constexpr const char* kCall =
    "const done = arguments[arguments.length - 1];"
    "window.__orvane.callCommand(%NAME%, {text: 'from WebDriver'}).then(done, (error) => done({error}));";

std::string call_script(const std::string& name)
{
    std::string script = kCall;
    script.replace(script.find("%NAME%"), 6, json(name).dump());
    return script;
}

TEST(WebDriver, DrivesTheMainAndIndicatorPagesOfTheRealApplication)
{
    if (!find_program("WebKitWebDriver"))
        GTEST_SKIP() << "WebKitWebDriver is not installed";
    DesktopRig rig({.display = true});
    WebDriver driver(rig, OV_TEST_APP);

    // The main page shows what the native side answered, and a script reaches the commands.
    EXPECT_EQ(driver.command("GET", "/title"), "Orvane");
    EXPECT_EQ(driver.command("GET", "/url"), "orvane://localhost/index.html");
    ASSERT_TRUE(wait_until(
        [&] {
            return driver.execute("const shown = document.querySelector('[data-app-version]');"
                                  "return shown && shown.textContent;") == "v0.1.0";
        },
        60s));
    EXPECT_EQ(driver.run_async(call_script("bridge_echo")), json({{"text", "from WebDriver"}}));

    // Switch to the indicator by its title.
    const auto handles = driver.command("GET", "/window/handles");
    ASSERT_EQ(handles.size(), 2u);
    bool found = false;
    for (const auto& handle : handles) {
        driver.command("POST", "/window", {{"handle", handle}});
        if (driver.command("GET", "/title") == "Recording Indicator") {
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found);
    ASSERT_TRUE(wait_until([&] { return driver.wait_for("#recordingIndicator[data-state='recording']", 1s); }, 60s));
    // The application's commands serve both windows.
    EXPECT_EQ(driver.run_async(call_script("bridge_echo")), json({{"text", "from WebDriver"}}));
}

} // namespace
} // namespace ov::test
