// What a chosen tray item asks of the rest of the application: a changed
// setting is announced to the followers that refresh the menu and upload.

#include "app/app_state.hpp"
#include "app/tray/tray.hpp"
#include "app/tray_setup.hpp"
#include "core/config/manager.hpp"
#include "support/temp_dir.hpp"
#include "tests/webview/page_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ov::app {
namespace {

using ov::core::SettingsTopic;

class TrayChoices : public ::testing::Test {
protected:
    TrayChoices()
    {
        app->settings = std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.6.5");
        fixture.framework().state().manage(app);
    }

    ov::test::TempDir dir;
    ov::webview::test::PageFixture fixture{ov::webview::PageAccessRules{}, nullptr};
    ov::webview::Application application{"com.orvane.test"};
    ov::core::async::Runtime runtime;
    // Raw `new`: the state's locks cannot be moved into `make_shared`.
    std::shared_ptr<App> app{new App{.application = application,
                                     .framework = fixture.framework(),
                                     .runtime = runtime,
                                     .product_folder = dir.path()}};
};

TEST_F(TrayChoices, ALanguageOrToneAnnouncesTheMenuAndTheUploadAndAMicrophoneTheMenuAlone)
{
    struct Case {
        const char* item;
        std::uint64_t menu;
        std::uint64_t upload;
    };
    // Each case: the item, and how many times it announces the menu and the upload.
    const Case cases[] = {
        {"lang:de", 1, 1},
        // The current language acts all the same.
        {"lang:de", 1, 1},
        {"tone:casual", 1, 1},
        // The current tone does nothing.
        {"tone:casual", 0, 0},
        // The microphone is this machine's own choice: not uploaded.
        {"mic:usb", 1, 0},
        {"mic:usb", 0, 0},
        // Not an item.
        {"show-nothing", 0, 0},
    };
    // The tray as set-up wires it; a menu event carries the item's identifier.
    const auto tray = make_tray(app);
    auto receiver = app->settings->subscribe();
    auto before = receiver.get_and_mark_seen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        tray->choose(c.item);
        const auto now = receiver.get_and_mark_seen();
        EXPECT_EQ(now.count(SettingsTopic::Menu) - before.count(SettingsTopic::Menu), c.menu);
        EXPECT_EQ(now.count(SettingsTopic::Upload) - before.count(SettingsTopic::Upload), c.upload);
        before = now;
    }
    EXPECT_EQ(app->settings->get_language_setting(), "de");
    EXPECT_EQ(app->settings->get_input_device(), "usb");
}

// A kept take that can be sent again, as the retry of kept takes answers.
class RetryableTake final : public recording::NullKeptTakes {
public:
    bool has_retryable_take() override { return true; }
};

TEST_F(TrayChoices, TheMenuShowsTheApplicationsKeyboardLanguageMicrophonesAndKeptTake)
{
    const auto tray = make_tray(app);
    const auto empty = tray->snapshot();
    EXPECT_EQ(empty.keyboard_language, std::nullopt);
    EXPECT_TRUE(empty.microphones.empty());
    EXPECT_FALSE(empty.can_retry);

    app->keyboard_language = "de";
    app->microphones = {{"usb", "USB Microphone"}};
    app->recording_ports.kept_takes = std::make_shared<RetryableTake>();
    app->settings->set_input_device("usb");
    const auto state = tray->snapshot();
    EXPECT_EQ(state.keyboard_language, std::optional<std::string>("de"));
    EXPECT_EQ(state.microphones, (std::vector<std::pair<std::string, std::string>>{{"usb", "USB Microphone"}}));
    EXPECT_TRUE(state.can_retry);
    EXPECT_EQ(state.input_device, "usb");
}

} // namespace
} // namespace ov::app
