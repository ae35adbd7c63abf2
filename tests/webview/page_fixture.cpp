/*
 * Opens pages in real web views for tests and hands back what happened there. PageDesktop brings
 * up the test desktop and GTK once; each PageFixture then builds its own Framework on it, opens
 * windows and runs scripts in them. Replies arrive through the GLib main loop, so open,
 * wait_loaded and js turn that loop with pump_until on the calling thread. Load callbacks fill a
 * multiset of labels, whose counts tell a new load from an earlier one.
 */
#include "page_fixture.hpp"

#include "ov_webview_test_pages.hpp"
#include "webview/content_policy.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <stdexcept>
#include <thread>

namespace ov::webview::test {

namespace {

ov::test::Environment webkit_env(const ov::test::DesktopRig& rig)
{
    return ov::test::merged(rig.environment(), ov::test::web_engine_environment());
}

} // namespace

// rig_ is declared before env_, so the desktop's environment exists when env_ is built from it;
// GTK is initialised last because it takes its display from the environment.
PageDesktop::PageDesktop()
    : rig_({.display = true, .stand_in = true}), env_(webkit_env(rig_))
{
    if (!gtk_init_check(nullptr, nullptr))
        throw std::runtime_error("GTK could not open the test display");
}

PageDesktop& PageDesktop::get()
{
    static PageDesktop desktop;
    return desktop;
}

bool pump_until(const std::function<bool()>& ready, std::chrono::milliseconds timeout)
{
    // Blocks in the loop like the application does, so replies are handled
    // as they come; the tick only makes sure `ready` is looked at again.
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // ready() is tested before the deadline, so a condition that already holds gives true even
    // with a zero timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool held = true;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            held = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return held;
}

PageFixture::PageFixture(PageAccessRules rules, const AssetProvider* assets, bool automation)
{
    auto& rig = PageDesktop::get().rig();
    FrameworkConfig config;
    config.app_name = "Orvane test";
    config.app_version = "0.0.1";
    config.data_dir = rig.data_home() / "orvane-test" / "webview";
    config.cache_dir = rig.root() / "cache";
    // Without a provider the test pages are served; only a pointer is handed over, so the caller
    // keeps ownership.
    config.assets = assets ? assets : &ov::webview::test::pages();
    config.content_policy = compose_content_policy(rig.stand_in().base_url());
    config.access_rules = std::move(rules);
    config.executor = pool_.get_executor();
    config.automation = automation;
    config.console_to_stdout = true;
    framework_ = std::make_unique<Framework>(std::move(config));
    framework_->on_page_load = [this](const std::string& label, PageLoad load) {
        if (load == PageLoad::Finished)
            finished_.insert(label);
    };
    framework_->on_navigation_refused = [this](const std::string& label, const std::string& uri) {
        refused_navigations.emplace_back(label, uri);
    };
}

PageFixture::~PageFixture()
{
    // Work on the pool ends before the framework goes, and the framework goes before the members
    // are destroyed: its callbacks write to finished_, which is declared later and would otherwise
    // be destroyed first.
    pool_.join();
    framework_.reset();
    // Let the web processes notice before the next fixture starts.
    pump_until([] { return false; }, 50ms);
}

bool PageFixture::wait_loaded(const std::string& label)
{
    // With one load already recorded this waits for the second; a load that finished before the
    // call does not count.
    const auto seen = finished_.count(label);
    return pump_until([&] { return finished_.count(label) > seen; });
}

Window* PageFixture::open(const std::string& label, const std::string& page)
{
    const auto seen = finished_.count(label);
    auto window = framework_->create_window({.label = label, .title = label, .page = page});
    if (!window) {
        ADD_FAILURE() << window.error();
        return nullptr;
    }
    EXPECT_TRUE(pump_until([&] { return finished_.count(label) > seen; })) << label << " did not load";
    return *window;
}

Json PageFixture::js(Window* window, const std::string& body)
{
    struct Outcome {
        bool done = false;
        Json value;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        window->web_view(), body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            // A script that throws does not fail the test here; the caller gets its message under
            // "scriptError".
            if (error) {
                out->value = {{"scriptError", error->message}};
                g_error_free(error);
            } else if (value) {
                char* json = jsc_value_to_json(value, 0);
                // A value with no JSON form, such as undefined, becomes a null Json, and the
                // parser is told not to throw.
                out->value = json ? Json::parse(json, nullptr, false) : Json();
                g_free(json);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    EXPECT_TRUE(pump_until([&] { return outcome.done; })) << "script did not finish: " << body;
    return outcome.value;
}

} // namespace ov::webview::test
