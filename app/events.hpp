#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace ov::app {

struct App;

// Sends an event to the main page, or, while that page has not reported ready, keeps it
// in order for the moment it does.
void emit_to_main_window(App& app, std::string_view name, nlohmann::ordered_json payload);

// A text event for the main page, held the same way.
void emit_json_to_main(App& app, std::string_view name, std::string_view text);

// "audio-levels" with the take's latest level (null when not finite) to the main page, only
// while that page is ready: a level held for a loading page would be stale when it arrives.
void emit_audio_level_to_main_window(App& app, double level);

// {"step", "message"}, or none when a text cannot be sent to a page (not UTF-8).
std::optional<nlohmann::ordered_json> wayland_setup_progress_payload(std::string_view step, std::string_view message);

// "wayland-setup-progress" to the main page.
void emit_wayland_setup_progress(App& app, std::string_view step, std::string_view message);

} // namespace ov::app
