#pragma once

// The application's state for tests of set-up: built as set-up builds it, on
// a real toolkit and framework, with the main page's events recorded.

#include "app/app_state.hpp"
#include "core/async/runtime.hpp"
#include "core/config/manager.hpp"
#include "webview/application.hpp"
#include "webview/framework.hpp"

#include "support/wait.hpp"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ov::app {

// The application's state as set-up sees it, with the main page's events
// recorded where the page would receive them; the event loop never runs.
struct SetupRig {
    using Json = nlohmann::ordered_json;

    explicit SetupRig(const std::filesystem::path& folder)
    {
        app.reset(
            new App{.application = application,
                    .framework = framework,
                    .runtime = runtime,
                    .product_folder = folder,
                    .data_folder = folder / "data",
                    .settings = std::make_shared<ov::core::ConfigManager>(folder / "config.json", "1.0.0"),
                    .main_page_events = window::MainPageEvents{[this](std::string_view name, const Json& payload) {
                        std::lock_guard lock(mutex);
                        events.emplace_back(name, payload);
                    }}});
    }
    // A start still holding the application lets it go before the toolkit goes.
    ~SetupRig()
    {
        (void)ov::test::wait_until([&] { return app.use_count() == 1; });
    }
    SetupRig(const SetupRig&) = delete;
    SetupRig& operator=(const SetupRig&) = delete;

    // What the main page would have been sent, once it reports that it loaded.
    std::vector<std::pair<std::string, Json>> page_events()
    {
        app->main_page_events.page_ready("loaded", nullptr);
        std::lock_guard lock(mutex);
        return events;
    }

    bool toolkit = gtk_init_check(nullptr, nullptr);
    ov::core::async::Runtime runtime{{.workers = 2}};
    ov::webview::Application application{"com.orvane.startup-threads-test"};
    ov::webview::Framework framework{{}};
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::shared_ptr<App> app;
};

} // namespace ov::app
