/*
 * Connects the updater to the running application through a port that locks a weak pointer on each
 * call. Once the application is gone, events and the quit do nothing, dialogs answer with their
 * last button and dictation counts as idle.
 */
#include "app/updater_setup.hpp"

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/dialogs.hpp"
#include "app/recording/controller.hpp"
#include "core/log/log.hpp"

namespace ov::app {

namespace {

class AppUpdaterPort final : public updater::UpdaterPort {
public:
    explicit AppUpdaterPort(std::weak_ptr<App> app) : app_(std::move(app)) {}

    void emit_to_main_page(std::string_view name, nlohmann::ordered_json payload) override
    {
        if (auto app = app_.lock())
            app->main_page_events.emit(name, std::move(payload));
    }

    std::size_t show_dialog(const ov::webview::DialogRequest& request) override
    {
        if (auto app = app_.lock())
            return ov::app::show_dialog(*app, request);
        // As a dialog closed unanswered: its last button.
        return request.buttons.empty() ? 0 : request.buttons.size() - 1;
    }

    bool dictation_busy() override
    {
        auto app = app_.lock();
        auto controller = app ? app->recording_controller.get() : nullptr;
        // Without a controller nothing is being dictated, so the updater's idle wait can end.
        if (!controller)
            return false;
        const auto& c = *controller;
        // Includes the processing after a recording, so an update dialog waits for that too.
        return c.is_recording() || c.is_recording_starting() || c.is_processing_previous();
    }

    void quit_for_restart() override
    {
        auto app = app_.lock();
        if (!app)
            return;
        // The flag just keeps the log line single; the restart is requested even if a quit has
        // already begun.
        if (!app->quitting.exchange(true))
            ov::log::get("orvane_lib::app")->info("Quitting ({})", "update restart");
        app->application.request_restart();
    }

private:
    std::weak_ptr<App> app_;
};

} // namespace

std::shared_ptr<updater::Updater> make_updater(const std::shared_ptr<App>& app)
{
    // The updater keeps the plug-in it gets here, so `register_plugin` has to run before this.
    return std::make_shared<updater::Updater>(updater::Updater::Dependencies{
        .runtime = app->runtime,
        .settings = app->settings,
        .plugin = app->application.updater(),
        .product_folder = app->product_folder,
        .version = app->version,
        .public_key = built_in_update_public_key(),
        .port = std::make_shared<AppUpdaterPort>(app),
    });
}

} // namespace ov::app
