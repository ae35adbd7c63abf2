// The indicator drawn natively on a headless sway: the window rules make it
// float on every workspace, and they are sent again after a reload.

#include "app/indicator/handle.hpp"
#include "app/indicator/operations.hpp"
#include "app/indicator/window.hpp"
#include "core/async/runtime.hpp"
#include "core/log/log.hpp"
#include "ov_ui_pages.hpp"
#include "support/child_process.hpp"
#include "support/desktop_rig.hpp"
#include "tests/webview/page_fixture.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <asio/thread_pool.hpp>

#include <memory>
#include <optional>

namespace orvane::indicator {
namespace {

using namespace std::chrono_literals;
using ov::webview::test::pump_until;

// Every window of the layout tree whose app id and title are the indicator's.
void find_indicators(const nlohmann::json& node, std::vector<nlohmann::json>& found)
{
    if (node.value("app_id", nlohmann::json()) == kIndicatorAppId &&
        node.value("name", nlohmann::json()) == kIndicatorTitle)
        found.push_back(node);
    for (const char* children : {"nodes", "floating_nodes"})
        if (node.contains(children))
            for (const auto& child : node[children])
                find_indicators(child, found);
}

class IndicatorOnSway : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (::geteuid() != 0)
            return; // sway runs as the unprivileged user, which needs root to switch to
        rig = std::make_unique<ov::test::DesktopRig>(ov::test::RigParts{.wayland = true});
        env = std::make_unique<ov::test::ScopedEnv>(ov::test::merged(
            ov::test::merged(rig->environment(), ov::test::web_engine_environment()), {{"GDK_BACKEND", "wayland"}}));
        // The executable's name is the app id sway sees.
        g_set_prgname(kIndicatorAppId);
        ready = gtk_init_check(nullptr, nullptr);
    }
    static void TearDownTestSuite()
    {
        env.reset();
        rig.reset();
    }

    void SetUp() override
    {
        if (!rig)
            GTEST_SKIP() << "sway runs as the unprivileged user, which needs root to switch to";
        ASSERT_TRUE(ready) << "GTK could not reach the headless sway";
        ov::webview::FrameworkConfig config;
        config.app_name = "Orvane test";
        config.app_version = "0.0.1";
        config.data_dir = rig->data_home() / "orvane-test";
        config.cache_dir = rig->root() / "cache";
        config.assets = &ov::ui::pages();
        config.access_rules.grant("plugin:event|listen", {kIndicatorLabel});
        config.executor = pool.get_executor();
        framework = std::make_unique<ov::webview::Framework>(std::move(config));
        const PlatformFacts facts{.wayland_session = true, .native_wayland_ui = true, .compositor = Compositor::Sway};
        surface = std::make_shared<GtkIndicatorSurface>(
            *framework, facts, [this](std::string_view event, const nlohmann::ordered_json& p) {
                (void)framework->emit(kIndicatorLabel, event, p);
            });
        handle = IndicatorHandle::start({.facts = facts,
                                         .surface = surface,
                                         .scheduler = recording::runtime_scheduler(runtime),
                                         .wall_clock_ms = [] { return 1000.0; },
                                         .callbacks = {}});
        surface->connect(handle);
    }
    void TearDown() override
    {
        handle.reset();
        pump_until([] { return false; }, 50ms);
        surface.reset();
        framework.reset();
        pool.join();
    }

    std::vector<nlohmann::json> indicators_in_tree()
    {
        const auto tree = ov::test::run_program({"swaymsg", "-r", "-t", "get_tree"}, rig->environment());
        std::vector<nlohmann::json> found;
        if (tree.exit_code == 0)
            find_indicators(nlohmann::json::parse(tree.output, nullptr, false), found);
        return found;
    }
    // Pumps the main loop until sway shows one indicator window floating on every workspace.
    bool floats_sticky()
    {
        return pump_until(
            [&] {
                const auto found = indicators_in_tree();
                return found.size() == 1 && found[0].value("type", "") == "floating_con" &&
                       found[0].value("sticky", false);
            },
            30s);
    }

    static inline std::unique_ptr<ov::test::DesktopRig> rig;
    static inline std::unique_ptr<ov::test::ScopedEnv> env;
    static inline bool ready = false;
    asio::thread_pool pool{2};
    ov::core::async::Runtime runtime;
    std::unique_ptr<ov::webview::Framework> framework;
    std::shared_ptr<GtkIndicatorSurface> surface;
    std::shared_ptr<IndicatorHandle> handle;
};

TEST_F(IndicatorOnSway, TheIndicatorFloatsOnEveryWorkspaceAlsoAfterAReload)
{
    ov::log::Capture log;
    handle->post([](IndicatorState& s) { begin_indicator_session(s, "indicator-session-1", 1000); });
    EXPECT_TRUE(floats_sticky()) << nlohmann::json(indicators_in_tree()).dump();

    const auto reload = ov::test::run_program({"swaymsg", "reload"}, rig->environment());
    ASSERT_EQ(reload.exit_code, 0) << reload.output;
    ASSERT_TRUE(pump_until(
        [&] {
            return log.contains(ov::log::Level::Info,
                                "[wlroots] Indicator window rules applied again after a sway config reload");
        },
        30s));
    EXPECT_TRUE(floats_sticky()) << "the shown window keeps its rules";

    // A reload forgets every rule sent before it: a window made now floats only because they came again.
    handle->post([](IndicatorState& s) { hide_indicator_if_current(s, "indicator-session-1", "test"); });
    ASSERT_TRUE(pump_until([&] { return indicators_in_tree().empty(); }, 30s)) << "a Wayland hide closes the window";
    GtkWidget* stranger = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(stranger), kIndicatorTitle);
    gtk_window_set_default_size(GTK_WINDOW(stranger), 200, 100);
    gtk_widget_show(stranger);
    EXPECT_TRUE(floats_sticky()) << nlohmann::json(indicators_in_tree()).dump();
    gtk_widget_destroy(stranger);
}

} // namespace
} // namespace orvane::indicator
