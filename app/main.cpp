// Orvane's entry point: the environment the toolkit and the web engine read
// once, prepared before either starts, then the application's run.

#include "app/app_context.hpp"
#include "app/app_root.hpp"
#include "app/environment_switches.hpp"
#include "app/host/sandbox.hpp"
#include "app/quit_request.hpp"
#include "app/second_instance.hpp"
#include "app/updater/updater.hpp"
#include "core/async/runtime.hpp"
#include "core/async/workers.hpp"
#include "core/base/error.hpp"
#include "core/log/diagnostics_log.hpp"
#include "core/log/log.hpp"
#include "core/recording/hooks.hpp"
#include "webview/content_policy.hpp"
#include "webview/main_thread.hpp"
#include "webview/session_bus.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace ov::app {

namespace {

constexpr int kContextFailureExit = 101;

// Started from a menu, nobody reads standard error: a failed start says why in
// a dialog as well. Main thread, before any window exists.
void show_fatal_error(const std::string& message)
{
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                               "Orvane could not start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Orvane");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

// Main thread: the desktop's services are out of reach from here on, and their calls fail.
void on_session_bus_closed(GDBusConnection*, gboolean, GError*, gpointer)
{
    ov::log::get("orvane_lib::app")->warn("The session bus went away; desktop services are out of reach");
}

int run_application(int argc, char** argv)
{
    static const auto log = ov::log::get("orvane_lib::app");

    auto context = build_context_on_large_stack();
    if (!context) {
        std::fprintf(stderr, "The application context failed during its creation: %s\n", context.error().c_str());
        return kContextFailureExit;
    }
    context->content_policy = ov::webview::compose_content_policy(built_in_web_service_base());
    // The set-up step gives every window the application's own icons.
    context->default_window_icon.reset();
    // Inside a Flatpak or Snap the updater's entry stays as built and no updater runs.
    if (host::detect_sandbox() == host::SandboxKind::None)
        context->plugin_config["updater"] = updater_settings(built_in_update_public_key());

    // GLib's shared session-bus connection ends the process when the bus goes
    // away, unless it is told otherwise; made here, before the toolkit registers
    // the application on it and before anything else uses it, it never does.
    if (const auto bus = ov::webview::get_session_bus())
        g_signal_connect(bus.get(), "closed", G_CALLBACK(on_session_bus_closed), nullptr);
    ov::core::async::Runtime runtime;
    ov::webview::Application application(context->identifier);
    if (host::detect_sandbox() == host::SandboxKind::None)
        updater::register_plugin(application, context->version, built_in_update_public_key());
    std::shared_ptr<AppRoot> root;

    application.on_setup = [&](ov::webview::Application& self, const std::vector<std::string>& args) {
        auto made = AppRoot::create(self, runtime, *context, args);
        if (!made) {
            std::fprintf(stderr, "error while running Orvane: %s\n", made.error().c_str());
            show_fatal_error(made.error());
            self.exit_now(1);
            return;
        }
        root = *made;
        // Ask the desktop's "terminate" to go through the orderly quit.
        g_unix_signal_add(
            SIGTERM,
            +[](gpointer data) -> gboolean {
                if (auto* root = static_cast<std::shared_ptr<AppRoot>*>(data); *root)
                    (*root)->request_quit("system request");
                return G_SOURCE_CONTINUE;
            },
            &root);
    };
    application.on_second_instance = [&](const std::vector<std::string>& args, const std::string&) {
        on_second_instance(root ? root->state() : nullptr, args);
    };
    application.on_exit_requested = [&](int) { return !root || root->exit_allowed(); };
    application.on_exit = [&] {
        if (root)
            root->stop();
    };
    const int code = application.run(argc, argv);
    if (application.restart_requested()) {
        ov::log::get("orvane_lib::updater")->flush();
        // Returns only when the new program could not be started.
        auto relaunched = application.relaunch(ov::core::recording::clean_child_env());
        ov::log::get("orvane_lib::updater")
            ->error("Could not start Orvane again after the update ({}) [{}]", relaunched.error(), ov::Code::Upd04);
        return 1;
    }
    return code;
}

// The application's run: logger and crash hook, the application context, the
// single-instance application with its services, set-up, and the event loop.
// Gives the process's exit code.
int run(int argc, char** argv)
{
    ov::log::install_panic_hook();
    prepare_quit_watchdogs();
    // Everything the application started ends inside: a quit's watchdog
    // still watches the teardown of the application, its runtime and the
    // process's own threads, and is disarmed only once all of it is over.
    const int code = run_application(argc, argv);
    ov::core::async::process_workers().stop_all();
    disarm_quit_watchdogs();
    return code;
}

} // namespace

} // namespace ov::app

int main(int argc, char** argv)
{
    ov::app::ProcessStartEnvironment env;
    if (ov::app::prepare_environment(env) == ov::app::StartDecision::ExitAtOnce)
        return 0;
#ifdef ORVANE_TEST_ENDPOINTS_ENABLED
    // Test builds only: shows the prepared environment, so tests can check it from outside.
    if (argc == 2 && std::strcmp(argv[1], "--print-start-environment") == 0) {
        for (const char* name : {"GDK_BACKEND", "GTK_THEME", "WEBKIT_DMABUF_RENDERER_FORCE_SHM",
                                 "WEBKIT_FORCE_DMABUF_RENDERER"}) {
            const char* value = std::getenv(name);
            std::printf("%s=%s\n", name, value ? value : "(unset)");
        }
        return 0;
    }
#endif
    return ov::app::run(argc, argv);
}
