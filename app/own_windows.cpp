#include "app/own_windows.hpp"

#include "app/app_state.hpp"
#include "webview/main_thread.hpp"
#include "webview/window.hpp"

#include <gtk/gtk.h>

namespace ov::app {
namespace {

class FrameworkWindows final : public recording::OwnWindowsPort {
public:
    explicit FrameworkWindows(std::weak_ptr<App> app) : app_(std::move(app)) {}

    bool focused(std::string_view label) override
    {
        return on_main(false, [label](ov::webview::Framework& framework) {
            const auto* window = framework.find_window(label);
            return window && gtk_window_is_active(window->gtk_window());
        });
    }

    std::optional<std::expected<void, std::string>> present(std::string_view label) override
    {
        using Outcome = std::optional<std::expected<void, std::string>>;
        return on_main(Outcome{}, [label](ov::webview::Framework& framework) -> Outcome {
            auto* window = framework.find_window(label);
            if (!window)
                return std::nullopt;
            window->present();
            return std::expected<void, std::string>{};
        });
    }

    void release_indicator_focus() override
    {
        on_main(false, [](ov::webview::Framework& framework) {
            auto* window = framework.find_window(recording::kIndicatorWindowLabel);
            if (!window || !gtk_window_is_active(window->gtk_window()))
                return false;
            // The overlay took the focus when it was clicked; it gives it back to the target.
            gtk_window_set_accept_focus(window->gtk_window(), FALSE);
            return true;
        });
    }

private:
    // Runs `ask` on the main thread; `otherwise` when the application is gone or the call failed.
    template <class T, class F>
    T on_main(T otherwise, F ask)
    {
        auto app = app_.lock();
        if (!app)
            return otherwise;
        try {
            return ov::webview::run_on_main([&framework = app->framework, &ask]() -> T { return ask(framework); });
        } catch (const std::exception&) {
            return otherwise;
        }
    }

    const std::weak_ptr<App> app_;
};

} // namespace

std::shared_ptr<recording::OwnWindowsPort> framework_windows(std::weak_ptr<App> app)
{
    return std::make_shared<FrameworkWindows>(std::move(app));
}

} // namespace ov::app
