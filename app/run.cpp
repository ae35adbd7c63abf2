/*
 * Carries the process from start-up to its exit code: it builds the context, completes it with the
 * content policy and updater settings, and then hands control to the application's event loop. The
 * set-up callback fills the local `app`, which the second-instance, exit-request and SIGTERM
 * handlers read afterwards, so they must cope with it being empty. The exit steps, and after them
 * a requested relaunch, run once the loop has returned.
 */
#include "app/run.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/main_window.hpp"
#include "app/quit.hpp"
#include "app/second_instance.hpp"
#include "app/sandbox.hpp"
#include "app/setup.hpp"
#include "app/updater.hpp"
#include "core/recording/hooks.hpp"
#include "core/async/runtime.hpp"
#include "core/log/diagnostics_log.hpp"
#include "core/log/log.hpp"
#include "webview/content_policy.hpp"
#include "webview/main_thread.hpp"

#include <glib-unix.h>

#include <cstdio>
#include <memory>

namespace orvane::app {

namespace {

// Differs from the 1 used for a failed set-up or relaunch, so the exit code tells a context
// failure apart.
constexpr int kContextFailureExit = 101;

} // namespace

int run(int argc, char** argv)
{
    ov::log::install_panic_hook();
    static const auto log = ov::log::get("orvane_lib::app");

    auto context = build_context_on_large_stack();
    if (!context) {
        std::fprintf(stderr, "The application context failed during its creation: %s\n", context.error().c_str());
        return kContextFailureExit;
    }
    context->content_policy = ov::webview::compose_content_policy(built_in_web_service_base());
    // Inside a Flatpak or Snap the updater's entry stays as built and no updater runs.
    if (detect_sandbox() == SandboxKind::None)
        context->plugin_config["updater"] = updater_settings(built_in_update_public_key());

    // Declared before the application and `app`, so it is destroyed after both: locals go in
    // reverse order.
    ov::core::async::Runtime runtime;
    ov::webview::Application application(context->identifier);
    if (detect_sandbox() == SandboxKind::None)
        register_updater(application, context->version);
    // The callbacks capture this variable by reference and the signal source keeps its address, so
    // it has to outlive the event loop. It stays null when set-up fails, which also skips the exit
    // steps below.
    std::shared_ptr<App> app;

    application.on_setup = [&](ov::webview::Application& self, const std::vector<std::string>& args) {
        auto made = setup_app(self, runtime, *context, args);
        if (!made) {
            std::fprintf(stderr, "error while running Orvane: %s\n", made.error().c_str());
            self.exit_now(1);
            return;
        }
        app = *made;
        // Ask the desktop's "terminate" to go through the orderly quit.
        g_unix_signal_add(SIGTERM, +[](gpointer data) -> gboolean {
            if (auto* app = static_cast<std::shared_ptr<App>*>(data); *app)
                request_quit(**app, "system request");
            // Keeps the handler installed, so a second SIGTERM asks for the quit again.
            return G_SOURCE_CONTINUE;
        }, &app);
    };
    application.on_second_instance = [&](const std::vector<std::string>& args, const std::string&) {
        on_second_instance(app, args);
    };
    application.on_exit_requested = [&](int) { return allow_exit(app.get()); };

    const int code = application.run(argc, argv);
    if (app)
        run_exit_steps(*app);
    if (application.restart_requested()) {
        // Flushed first because a successful relaunch does not come back here to do it.
        ov::log::get("orvane_lib::updater")->flush();
        // Returns only when the new program could not be started.
        auto relaunched = application.relaunch(ov::core::recording::clean_child_env());
        ov::log::get("orvane_lib::updater")
            ->error("Could not start Orvane again after the update ({}) [E-UPD-04]", relaunched.error());
        return 1;
    }
    return code;
}

} // namespace orvane::app
