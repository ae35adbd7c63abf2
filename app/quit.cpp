#include "app/quit.hpp"

#include "app/app_state.hpp"
#include "app/correction/service.hpp"
#include "app/indicator/handle.hpp"
#include "app/indicator/operations.hpp"
#include "app/quit_request.hpp"
#include "app/recording/controller.hpp"
#include "app/recording/processing/language_prompt.hpp"
#include "app/update_install.hpp"
#include "core/log/log.hpp"

namespace ov::app {

void run_exit_steps(App& app)
{
    if (!app.quitting.exchange(true))
        ov::log::get("orvane_lib::app")->info("Quitting (system request)");
    const auto controller = app.recording_controller.get();
    // The recording first: its stop may restore the speakers itself, and a
    // start it ends opens nothing more, so the restore that follows is the last.
    if (controller)
        controller->on_quit();
    // A take waiting on the language question ends now rather than at the question's time limit.
    if (app.language_prompts)
        app.language_prompts->supersede_pending_prompt("quit", false);
    if (controller)
        controller->restore_speakers_at_quit();
    // Timers, a pending reveal and the clickable regions go before the window does.
    if (const auto handle = app.indicator.get())
        handle->post([](indicator::IndicatorState& s) { indicator::reset_indicator_at_quit(s); });
    if (app.framework.find_window("indicator"))
        app.framework.destroy_window("indicator");
    if (app.correction)
        app.correction->request_stop();
    if (app.auth)
        app.auth->stop_refresh_loop();
    install_pending_update(app);
    remove_run_marker(app.product_folder);
}

} // namespace ov::app
