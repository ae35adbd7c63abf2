#pragma once

// Hyprland and sway, spoken to directly when the indicator's window is drawn
// natively there: the focused monitor, moves of the window, the pointer gate
// that lets the window take the focus only while the pointer is over a
// clickable region, and the window rules (floating, pinned, no focus), sent
// again after every configuration reload.

#include "app/indicator/compositor_replies.hpp"
#include "app/indicator/placement.hpp"
#include "app/indicator/state.hpp"
#include "core/env/environment.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ov::app::indicator {

// `$XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock` when it exists.
std::optional<std::filesystem::path> find_hyprland_request_socket(const ov::env::EnvLookup& env);
// Only "1" turns the rules off.
bool window_rules_disabled(const ov::env::EnvLookup& env);

// The 16 Hyprland rule requests in sending order, and the one sway command.
std::vector<std::string> hyprland_rule_requests();
std::string sway_rule_command();
std::string hyprland_move_request(int x, int y);
std::string sway_move_command(int x, int y);
// "/dispatch setprop title:^(Recording\sIndicator)$ no_focus 0|1".
std::string hyprland_no_focus_request(bool no_focus);

bool pointer_inside(const std::vector<Rect>& rects, Point pointer);

std::optional<Point> hyprland_focused_monitor(const std::filesystem::path& socket);
// True when the compositor took the move.
bool move_on_hyprland(const std::filesystem::path& socket, int x, int y);
bool move_on_sway(const std::filesystem::path& socket, int x, int y);

void apply_hyprland_rules(const std::filesystem::path& socket);
void apply_sway_rules(const std::filesystem::path& socket);
// The rules worker: sends the rules, then again after each reload, until the
// compositor's connection ends or `stop` is asked.
void run_window_rules(Compositor compositor, const ov::env::EnvLookup& env, std::stop_token stop);
// The pointer gate, every 16 ms until `stop`.
void run_hyprland_pointer_gate(const std::filesystem::path& socket, const std::shared_ptr<GateRects>& rects,
                               std::stop_token stop);

} // namespace ov::app::indicator
