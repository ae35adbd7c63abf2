#include "app/main_window_setup.hpp"

#include "app/app_state.hpp"
#include "app/quit_request.hpp"
#include "app/tray/tray.hpp"
#include "app/window/main_window.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace ov::app {

std::shared_ptr<window::MainWindow> make_main_window(const std::shared_ptr<App>& app)
{
    const std::weak_ptr<App> weak = app;
    window::MainWindowNeighbours neighbours{
        .tray_shown =
            [weak] {
                const auto app = weak.lock();
                const auto tray = app ? app->tray.get() : nullptr;
                return tray && tray->shown();
            },
        .quit =
            [weak](std::string_view reason) {
                if (const auto app = weak.lock())
                    request_quit(*app, std::string(reason));
            },
        .quitting =
            [weak] {
                const auto app = weak.lock();
                return !app || app->quitting;
            },
    };
    return window::MainWindow::create(app->framework, app->session, app->settings, app->main_page_events,
                                      std::move(neighbours));
}

} // namespace ov::app
