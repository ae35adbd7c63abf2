// The real indicator window drawn natively on a real headless sway: sway
// floats it and keeps it on every workspace by the rules the indicator sends,
// and sends them again after a reload so that a window made afterwards gets them too.
// Each appearance is a window of its own around the one page, loaded once.

#include "app/commands/indicator.hpp"
#include "app/indicator/handle.hpp"
#include "app/indicator/operations.hpp"
#include "app/indicator/showing.hpp"
#include "app/indicator/window.hpp"
#include "app/indicator/window_control.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "ov_ui_pages.hpp"
#include "platform/compositor/i3_ipc.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/sway.hpp"
#include "support/temp_dir.hpp"
#include "tests/webview/page_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace ov::app::indicator {
namespace {

using namespace std::chrono_literals;
using ov::webview::test::pump_until;
namespace compositor = ov::platform::compositor;

// GTK opens one display per process: this test's is sway's, opened before
// the page fixture's desktop (which then finds GTK running) is made.
struct SwayDesktop {
    SwayDesktop()
        : env({{"WAYLAND_DISPLAY", sway.wayland_display()},
               {"GDK_BACKEND", "wayland"},
               {"XDG_RUNTIME_DIR", runtime.path().string()},
               {"DISPLAY", std::nullopt}})
    {
        // Has to be set before the window is made, since GTK takes the Wayland app id from it;
        // `find_indicator` looks for the same name.
        g_set_prgname("orvane"); // the app id the window rules match
        // Throwing leaves the static in `sway_desktop` unmade, so the next test tries again
        // instead of using a half-built desktop.
        if (!gtk_init_check(nullptr, nullptr))
            throw std::runtime_error("GTK could not open sway's display");
    }
    // The order of these members matters: `env` is built from sway's display name and the runtime
    // directory, so both must exist first. On the way out the environment is restored before sway
    // ends.
    ov::test::SwayCompositor sway;
    ov::test::TempDir runtime{"orvane-gtk-runtime"};
    ov::test::ScopedEnv env;
};

SwayDesktop& sway_desktop()
{
    // Made on first use and kept until the process ends. Both tests share it, and a skipped run
    // never starts sway.
    static SwayDesktop desktop;
    return desktop;
}

// The indicator's node in sway's layout tree.
const nlohmann::ordered_json* find_indicator(const nlohmann::ordered_json& node)
{
    // `value` throws on anything but an object. The pointer returned points into the tree passed
    // in, so it is valid only as long as that tree.
    if (!node.is_object())
        return nullptr;
    // The default is a JSON null, not a string, because a node may carry null for either key, and
    // converting that to a string would throw.
    if (node.value("app_id", nlohmann::ordered_json()) == "orvane" &&
        node.value("name", nlohmann::ordered_json()) == kIndicatorTitle)
        return &node;
    // Sway lists floating windows apart from tiled ones. Searching both finds the indicator even
    // if it did not float, so the failure then names its type instead of reporting no window.
    for (const char* children : {"nodes", "floating_nodes"})
        if (const auto list = node.find(children); list != node.end() && list->is_array())
            for (const auto& child : *list)
                if (const auto* found = find_indicator(child))
                    return found;
    return nullptr;
}

class IndicatorOnSway : public testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
        desktop = &sway_desktop();
        // The grant lets the indicator's page listen for events, which is how visual states reach
        // it.
        fixture.emplace(ov::webview::PageAccessRules{}.grant("plugin:event|listen", {kIndicatorLabel}),
                        &ov::ui::pages());
        // The page fixture's desktop cleared it; the rules worker reads it.
        socket_env.emplace(ov::test::Environment{{"SWAYSOCK", desktop->sway.ipc_socket()}});
        start();
    }
    void TearDown() override
    {
        {
            // Commands may still arrive on other threads. Under the lock each one either posts to
            // a live handle or finds none and does nothing.
            std::lock_guard lock(handle_mutex);
            handle.reset();
        }
        // The condition is never true, so this simply runs the main loop for 50 ms, giving work
        // left over from closing the indicator a chance to run while the fixture still exists.
        // After a skipped set-up there is no fixture to pump.
        if (fixture)
            pump_until([] { return false; }, 50ms);
    }

    void start()
    {
        auto& framework = fixture->framework();
        const PlatformFacts facts{.wayland_session = true, .native_wayland_ui = true, .compositor = Compositor::Sway};
        surface = std::make_shared<GtkIndicatorSurface>(
            framework, facts, [&framework](std::string_view event, const nlohmann::ordered_json& payload) {
                (void)framework.emit(kIndicatorLabel, event, payload);
            });
        // The wall clock stands still and no callbacks are given; these tests look at windows and
        // page traffic, not at times or suggestions.
        handle = IndicatorHandle::start({.facts = facts,
                                         .surface = surface,
                                         .scheduler = recording::runtime_scheduler(runtime),
                                         .wall_clock_ms = [] { return 1000.0; },
                                         .callbacks = {}});
        // Each needs the other: the handle starts with the surface, and the surface is given the
        // handle afterwards.
        surface->connect(handle);
        // Only `post` is filled in, and the commands registered below get nothing else from the
        // context.
        const app::commands::IndicatorCommandContext context{.post = [this](IndicatorTask task) {
            std::lock_guard lock(handle_mutex);
            if (handle)
                handle->post(std::move(task));
        }};
        using Command = app::commands::IndicatorCommandResult (*)(const app::commands::IndicatorCommandContext&,
                                                                  const nlohmann::ordered_json&);
        const std::pair<const char*, Command> commands[] = {
            {"indicator_ready", app::commands::indicator_ready},
            {"visual_state_painted", app::commands::visual_state_painted},
            {"indicator_resize_painted", app::commands::indicator_resize_painted},
            {"set_interactive_regions", app::commands::set_interactive_regions},
        };
        // The handlers outlive this function, so the name and the context are copied into each of
        // them.
        for (const auto& [name, command] : commands)
            framework.commands().add_sync(
                name, [this, name = std::string(name), command, context](const ov::webview::CommandRequest& request) {
                    {
                        // The command is noted before it runs, and the lock is released first, so
                        // it is not held while the command posts its task.
                        std::lock_guard lock(sent_mutex);
                        sent.emplace_back(name, request.args);
                    }
                    return command(context, request.args);
                });
    }

    // How often the page sent `name`, with `session` as its session when given.
    int sent_count(const std::string& name, const std::optional<std::string>& session = std::nullopt)
    {
        std::lock_guard lock(sent_mutex);
        // Without a session only the names are compared and the arguments are not read.
        return static_cast<int>(std::ranges::count_if(sent, [&](const auto& command) {
            return command.first == name && (!session || command.second.value("sessionId", "") == *session);
        }));
    }

    // The indicator as sway lays it out, once it is mapped.
    std::optional<nlohmann::ordered_json> indicator_node()
    {
        std::optional<nlohmann::ordered_json> found;
        // The main loop has to run between the looks at the tree, because the window is mapped
        // from this thread. A failed query counts as not yet and is tried again.
        pump_until([&] {
            auto tree = compositor::sway_get_tree(desktop->sway.ipc_socket(), {.send = 2s, .receive = 2s});
            if (!tree)
                return false;
            // The node is copied, since the tree it belongs to is gone after this pass. A node
            // that is not visible does not count, so an empty result means that the window never
            // appeared.
            if (const auto* node = find_indicator(*tree); node && node->value("visible", false))
                found = *node;
            return found.has_value();
        });
        return found;
    }
    static void expect_floating_and_sticky(const std::optional<nlohmann::ordered_json>& node)
    {
        // Ends only this helper, not the test that called it; it keeps the lines below from
        // reading a missing node.
        ASSERT_TRUE(node) << "no indicator in sway's tree";
        EXPECT_EQ(node->value("type", ""), "floating_con") << node->dump();
        EXPECT_EQ(node->value("sticky", false), true) << node->dump();
    }

    SwayDesktop* desktop = nullptr;
    // Declared before the surface and the handle, which are therefore destroyed first; the surface
    // refers to the fixture's framework.
    std::optional<ov::webview::test::PageFixture> fixture;
    std::optional<ov::test::ScopedEnv> socket_env;
    ov::core::async::Runtime runtime;
    std::shared_ptr<GtkIndicatorSurface> surface;
    std::shared_ptr<IndicatorHandle> handle;
    std::mutex handle_mutex; // the page's commands arrive on the pool's threads
    std::mutex sent_mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> sent; // the page's commands, in order
};

TEST_F(IndicatorOnSway, TheWindowFloatsOnEveryWorkspaceBeforeAndAfterAReload)
{
    // Capturing starts before anything is posted, so the message about the reapplied rules cannot
    // be missed.
    ov::log::Capture log;
    // The task runs on the indicator's own thread, so the next line waits for the window instead
    // of expecting it at once.
    handle->post([](IndicatorState& s) { begin_indicator_session(s, "indicator-session-1", 1000); });
    expect_floating_and_sticky(indicator_node());

    const auto reloaded = ov::test::run_program({"swaymsg", "reload"}, {{"SWAYSOCK", desktop->sway.ipc_socket()}});
    ASSERT_EQ(reloaded.exit_code, 0) << reloaded.output;
    // The rules are sent again some time after `swaymsg` has returned. Waiting for the log line
    // keeps the later window from being made before they are back.
    ASSERT_TRUE(pump_until([&] {
        return log.contains(ov::log::Level::Info, "Indicator window rules applied again after a sway config reload");
    }));
    expect_floating_and_sticky(indicator_node());

    // A window made after the reload floats too: the reload dropped the rules sent before it.
    handle->post([](IndicatorState& s) {
        close_indicator_window(s);
        forget_window(s);
    });
    // The old window must be gone first, or the next look at the tree could find it and pass
    // without a new one.
    ASSERT_TRUE(pump_until([&] {
        auto tree = compositor::sway_get_tree(desktop->sway.ipc_socket(), {.send = 2s, .receive = 2s});
        return tree && find_indicator(*tree) == nullptr;
    }));
    handle->post([](IndicatorState& s) { begin_indicator_session(s, "indicator-session-2", 2000); });
    expect_floating_and_sticky(indicator_node());
}

TEST_F(IndicatorOnSway, EachAppearanceIsANewWindowAroundThePageLoadedOnce)
{
    std::vector<std::int64_t> windows; // sway's node of each appearance
    // Each round shows, waits for the paint, hides and waits for the window to go, so the second
    // appearance cannot overlap the first.
    for (const std::string session : {"indicator-session-1", "indicator-session-2"}) {
        handle->post([session](IndicatorState& s) { begin_indicator_session(s, session, 1000); });
        const auto node = indicator_node();
        ASSERT_TRUE(node) << session << ": no indicator in sway's tree";
        // Sway gives each window its own id. Should the id be missing, both rounds would store -1
        // and the comparison at the end would fail.
        windows.push_back(node->value("id", std::int64_t{-1}));
        // The page in its window painted the appearance's state.
        ASSERT_TRUE(pump_until([&] { return sent_count("visual_state_painted", session) > 0; })) << session;
        // Hides only after the page has painted this session, which shows that the page was alive
        // in this window and not just that a window was mapped.
        handle->post([session](IndicatorState& s) { hide_indicator_if_current(s, session, "test"); });
        ASSERT_TRUE(pump_until([&] {
            auto tree = compositor::sway_get_tree(desktop->sway.ipc_socket(), {.send = 2s, .receive = 2s});
            return tree && find_indicator(*tree) == nullptr;
        })) << session
            << ": the window was not closed";
    }
    EXPECT_NE(windows[0], windows[1]) << "the second appearance reused the first window";
    // The page sends this when it has loaded, so one message over two windows means that the
    // second window took over the page already loaded.
    EXPECT_EQ(sent_count("indicator_ready"), 1) << "the page was loaded again for the second appearance";
}

} // namespace
} // namespace ov::app::indicator
