#include "app/dialogs.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "core/log/log.hpp"
#include "webview/notifications.hpp"

namespace ov::app {

namespace {

ov::webview::Dialogs dialogs_for(App& app)
{
    // The parent is looked up when the dialog is built, on the main thread. A
    // hidden main window is no parent: a dialog that belongs to it may never
    // be shown, and would hold every later dialog back.
    return ov::webview::Dialogs([&framework = app.framework]() -> GtkWindow* {
        auto* window = framework.find_window("main");
        return window && window->visible() ? window->gtk_window() : nullptr;
    });
}

asio::awaitable<void> notify(std::shared_ptr<App> app, std::string title, std::string body)
{
    auto send = [title, body] {
        if (auto sent = ov::webview::send_notification(title, body); !sent)
            ov::log::get("orvane_lib::app")
                ->warn("Notification could not be shown ({}): {} [{}]", title, sent.error(), ov::Code::Sys02);
    };
    co_await app->runtime.spawn_blocking(send);
}

} // namespace

std::size_t show_dialog(App& app, const ov::webview::DialogRequest& request)
{
    return dialogs_for(app).show(request);
}

std::size_t show_native_dialog(App& app, const ov::webview::DialogRequest& request)
{
    return dialogs_for(app).show_native(request);
}

std::unique_lock<std::mutex> hold_dialogs()
{
    return ov::webview::Dialogs::hold();
}

void notify_user(App& app, std::string title, std::string body)
{
    auto shared = app.framework.state().get<App>();
    if (!shared)
        return;
    app.runtime.spawn(notify(std::move(shared), std::move(title), std::move(body)));
}

} // namespace ov::app
