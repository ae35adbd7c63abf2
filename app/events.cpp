#include "app/events.hpp"
#include "core/base/error.hpp"

#include "app/app_state.hpp"
#include "core/log/log.hpp"
#include "core/text/utf8.hpp"

#include <cmath>
#include <string>
#include <utility>

namespace ov::app {

void emit_to_main_window(App& app, std::string_view name, nlohmann::ordered_json payload)
{
    app.main_page_events.emit(name, std::move(payload));
}

void emit_json_to_main(App& app, std::string_view name, std::string_view text)
{
    emit_to_main_window(app, name, nlohmann::ordered_json(std::string(text)));
}

void emit_audio_level_to_main_window(App& app, double level)
{
    app.main_page_events.emit_if_ready("audio-levels", std::isfinite(level) ? nlohmann::ordered_json(level)
                                                                            : nlohmann::ordered_json(nullptr));
}

std::optional<nlohmann::ordered_json> wayland_setup_progress_payload(std::string_view step, std::string_view message)
{
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    auto put = [&payload](const char* key, std::string_view text) {
        // The page bridge serialises the payload; a text that is not UTF-8 would fail there.
        if (!ov::text::is_valid_utf8(text))
            return false;
        payload[key] = std::string(text);
        return true;
    };
    if (!put("step", step) || !put("message", message))
        return std::nullopt;
    return payload;
}

void emit_wayland_setup_progress(App& app, std::string_view step, std::string_view message)
{
    auto payload = wayland_setup_progress_payload(step, message);
    if (!payload) {
        ov::log::get("orvane_lib::app")->warn("Could not prepare a window update [{}]", ov::Code::Win22);
        return;
    }
    emit_to_main_window(app, "wayland-setup-progress", std::move(*payload));
}

} // namespace ov::app
