#include "app/events.hpp"

#include "app/app_state.hpp"
#include "core/log/log.hpp"

namespace orvane::app {

void emit_to_window(App& app, std::string_view label, std::string_view name, const nlohmann::ordered_json& payload)
{
    static const auto log = ov::log::get("orvane_lib::window");
    if (!app.framework.emit(label, name, payload))
        log->warn("Could not update the {} window [E-WIN-21]", label);
}

void emit_to_main_window(App& app, std::string_view name, nlohmann::ordered_json payload)
{
    {
        std::lock_guard lock(app.pending_main_events_mutex);
        if (app.pending_main_events) {
            app.pending_main_events->push_back({std::string(name), std::move(payload)});
            return;
        }
    }
    emit_to_window(app, "main", name, payload);
}

std::vector<PendingMainEvent> take_main_event_queue(App& app)
{
    std::lock_guard lock(app.pending_main_events_mutex);
    auto held = std::move(app.pending_main_events).value_or(std::vector<PendingMainEvent>{});
    app.pending_main_events.reset();
    return held;
}

void reset_main_event_queue(App& app)
{
    std::lock_guard lock(app.pending_main_events_mutex);
    if (!app.pending_main_events)
        app.pending_main_events.emplace();
}

} // namespace orvane::app
