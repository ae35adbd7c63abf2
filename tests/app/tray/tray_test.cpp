// The tray subsystem in the real toolkit under Xvfb, over a stand-in of the
// tray library: what making the icon leaves known and logged, the library
// loaded once off the main thread ahead of the icon, the menu built from the
// settings and the neighbours and built again on a Menu announcement, and
// where a chosen item goes.

#include "app/tray/tray.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "core/log/log.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "tests/app/tray/fake_desktop.hpp"
#include "tests/webview/page_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ov::app::tray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ov::log::Level;
using ov::webview::test::pump_until;
using test::fake_indicator;
using test::fake_tray_desktop;

// The menu's items, one line each: an item's identifier, "---", or a submenu's "label>" with its items indented.
void describe(GtkWidget* menu, std::string& out, const std::string& indent = "")
{
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child; child = child->next) {
        auto* item = GTK_WIDGET(child->data);
        if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
            out += indent + "---\n";
        } else if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
            out += indent + gtk_menu_item_get_label(GTK_MENU_ITEM(item)) + ">\n";
            describe(submenu, out, indent + "  ");
        } else {
            out += indent + gtk_widget_get_name(item) + "\n";
        }
    }
    g_list_free(children);
}

std::string shown_menu()
{
    std::string lines;
    if (fake_indicator().menu)
        describe(GTK_WIDGET(fake_indicator().menu), lines);
    return lines;
}

GtkWidget* find_item(GtkWidget* menu, const std::string& identifier)
{
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* child = children; child && !found; child = child->next) {
        auto* item = GTK_WIDGET(child->data);
        if (identifier == gtk_widget_get_name(item))
            found = item;
        else if (GTK_IS_MENU_ITEM(item))
            if (auto* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)))
                found = find_item(submenu, identifier);
    }
    g_list_free(children);
    return found;
}

class TraySubsystem : public ::testing::Test {
protected:
    // Xvfb and GTK, once for the program.
    TraySubsystem() { ov::webview::test::PageDesktop::get(); }

    std::shared_ptr<Tray> make(TrayDesktop desktop)
    {
        return Tray::create(
            runtime, settings,
            {
                .keyboard_language = [] { return std::optional<std::string>("de"); },
                .microphones =
                    [] {
                        return std::vector<std::pair<std::string, std::string>>{{"usb", "USB Microphone"}};
                    },
                .can_retry = [this] { return can_retry.load(); },
                .chosen = [this](const TrayMenuId& id) { chosen.push_back(to_text(id)); },
            },
            std::move(desktop));
    }

    void favourites(std::vector<std::string> codes)
    {
        ASSERT_TRUE(
            settings->update([&](ov::core::UserConfig& user, ov::core::SyncState&) { user.favoriteLanguages = codes; },
                             ov::core::SaveMode::ChangeOnly));
    }

    ov::test::TempDir dir;
    ov::core::async::Runtime runtime;
    std::shared_ptr<ov::core::ConfigManager> settings =
        std::make_shared<ov::core::ConfigManager>(dir.path() / "config.json", "1.6.5");
    std::atomic<bool> can_retry{false};
    std::vector<std::string> chosen;
};

TEST_F(TraySubsystem, MakingTheIconLeavesWhetherItWasMadeAndShownKnownAndEachFailureLogged)
{
    struct Case {
        const char* name;
        bool library;
        bool folder;
        bool host;
        bool made;
        bool shown;
        Level level;
        const char* line; // none: nothing logged
    };
    const Case cases[] = {
        {"shown", true, true, true, true, true, Level::Info, nullptr},
        {"no tray host", true, true, false, true, false, Level::Info,
         "No system tray on this desktop; tray icon hidden [E-WIN-20]"},
        {"no image folder", true, false, true, false, false, Level::Error, "Tray icon could not be created [E-WIN-18]"},
        {"no library", false, true, true, false, false, Level::Warn,
         "No tray icon: system tray library (libayatana-appindicator3) not installed [E-WIN-19]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ov::log::Capture lines;
        auto desktop = fake_tray_desktop(dir.path() / c.name, c.host);
        if (!c.library)
            desktop.load_library = [] { return std::optional<TrayLibrary>(); };
        if (!c.folder)
            desktop.icon_folder = [] {
                return std::expected<fs::path, std::error_code>(
                    std::unexpected(std::make_error_code(std::errc::permission_denied)));
            };
        const auto tray = make(std::move(desktop));
        EXPECT_FALSE(tray->made());
        EXPECT_FALSE(tray->shown());
        tray->make_icon();
        EXPECT_EQ(tray->made(), c.made);
        EXPECT_EQ(tray->shown(), c.shown);
        if (c.line)
            EXPECT_TRUE(lines.contains(c.level, c.line));
        else
            EXPECT_TRUE(lines.records().empty());
        if (c.made) {
            EXPECT_EQ(fake_indicator().image, (dir.path() / c.name / "tray-idle.png").string());
            EXPECT_EQ(fake_indicator().status, 1) << "active";
        }
    }
}

TEST_F(TraySubsystem, TheLibraryIsLoadedOnceOffTheMainThreadBeforeTheIconIsMade)
{
    std::atomic<int> loads{0};
    std::atomic<bool> on_this_thread{false};
    auto desktop = fake_tray_desktop(dir.path() / "early", true);
    desktop.load_library = [&, caller = std::this_thread::get_id()] {
        on_this_thread = std::this_thread::get_id() == caller;
        ++loads;
        return std::optional(test::fake_tray_library());
    };
    const auto tray = make(std::move(desktop));
    ASSERT_TRUE(ov::test::wait_until([&] { return loads.load() > 0; }, 10s, 5ms));
    EXPECT_FALSE(on_this_thread.load());
    tray->make_icon();
    EXPECT_TRUE(tray->made());
    EXPECT_TRUE(tray->shown());
    EXPECT_EQ(loads.load(), 1);
}

TEST_F(TraySubsystem, TheMenuShowsTheSettingsAndNeighboursAndIsBuiltAgainOnAMenuAnnouncement)
{
    favourites({"en", "fr"});
    const auto tray = make(fake_tray_desktop(dir.path() / "icons", true));
    // Before the icon exists there is nothing to rebuild or redraw.
    tray->refresh_menu();
    tray->show_recording(true);
    tray->make_icon();
    const std::string before = R"(show
---
Language>
  lang:keyboard
  ---
  lang:auto
  lang:en
  lang:fr
  ---
  lang-manage
Tone>
  tone:formal
  tone:casual
  tone:veryCasual
Microphone>
  mic:
  mic:usb
---
settings
---
quit
)";
    EXPECT_EQ(shown_menu(), before);
    auto* keyboard = find_item(GTK_WIDGET(fake_indicator().menu), "lang:keyboard");
    ASSERT_NE(keyboard, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(keyboard)), "Follow my keyboard language (German)");

    // A kept take appears once the Menu topic is announced.
    can_retry = true;
    settings->set_input_device("usb");
    settings->announce({ov::core::SettingsTopic::Menu});
    ASSERT_TRUE(pump_until([] { return shown_menu().find("retry") != std::string::npos; }));
    EXPECT_EQ(shown_menu(), "show\n---\nretry\ndismiss\n" + before.substr(std::string_view("show\n").size()));
    auto* usb = find_item(GTK_WIDGET(fake_indicator().menu), "mic:usb");
    ASSERT_NE(usb, nullptr);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(usb)));

    tray->show_recording(true);
    EXPECT_EQ(fake_indicator().image, (dir.path() / "icons" / "tray-recording.png").string());
    tray->show_recording(false);
    EXPECT_EQ(fake_indicator().image, (dir.path() / "icons" / "tray-idle.png").string());
}

TEST_F(TraySubsystem, AChosenItemGoesToTheNeighboursAndADisabledOrUnknownOneDoesNot)
{
    // One favourite: the language it names is shown disabled.
    favourites({"en"});
    const auto tray = make(fake_tray_desktop(dir.path() / "icons", true));
    tray->make_icon();
    auto* menu = GTK_WIDGET(fake_indicator().menu);
    for (const char* identifier : {"quit", "tone:casual", "mic:usb", "disabled:2"}) {
        auto* item = find_item(menu, identifier);
        ASSERT_NE(item, nullptr) << identifier;
        gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
    tray->choose("lang:de");
    tray->choose("nothing");
    EXPECT_EQ(chosen, (std::vector<std::string>{"quit", "tone:casual", "mic:usb", "lang:de"}));
}

} // namespace
} // namespace ov::app::tray
