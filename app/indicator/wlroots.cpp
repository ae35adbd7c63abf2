/*
 * Builds the text requests for Hyprland and sway, sends them over their sockets, and holds the
 * bodies of two worker threads. run_window_rules sends the rules once and then listens for
 * configuration reloads to send them again. run_hyprland_pointer_gate polls the pointer and
 * switches the window's no_focus property as it enters or leaves the shared rectangles. Both
 * workers find the window by the app id or title from window_identity.hpp, so those constants must
 * match what the window really carries.
 */
#include "app/indicator/wlroots.hpp"

#include "app/indicator/compositor_ipc.hpp"
#include "app/indicator/window_identity.hpp"
#include "core/log/log.hpp"
#include "platform/compositor/hyprland.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ov::app::indicator {

namespace {

using namespace std::chrono_literals;

constexpr auto kGatePoll = 16ms;
// "no_focus on" is the state the pointer gate starts from: it sends nothing until the pointer
// first enters a region.
constexpr std::array<const char*, 8> kHyprlandRules{"float on",   "pin on",       "no_focus on", "no_follow_mouse on",
                                                    "no_blur on", "no_shadow on", "no_anim on",  "border_size 0"};

const auto& platform_log()
{
    static const auto logger = ov::log::get("orvane_lib::Platform");
    return logger;
}

std::string sway_criteria()
{
    return fmt::format("[app_id=\"{}\" title=\"{}\"]", kIndicatorAppId, kIndicatorTitle);
}

bool replied_ok(const std::expected<std::string, std::string>& reply)
{
    // Both must hold: the request got a reply, and the reply's text says ok. Hyprland reports a
    // refusal in the text.
    return reply && ov::platform::compositor::hyprland_reply_ok(*reply);
}

// Sleeps `period`, or less when `stop` is asked meanwhile.
void pause(std::chrono::milliseconds period, const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing notifies this condition variable; only the stop token can end the wait early. The
    // predicate stays false so that a spurious wake-up does not shorten the period.
    woken.wait_for(lock, stop, period, [] { return false; });
}

} // namespace

std::optional<std::filesystem::path> find_hyprland_request_socket(const ov::env::EnvLookup& env)
{
    return ov::platform::compositor::find_hyprland_socket(ov::platform::compositor::kHyprlandRequestSocket,
                                                          ov::platform::compositor::HyprlandFolders::RuntimeOnly, env);
}

bool window_rules_disabled(const ov::env::EnvLookup& env)
{
    return env("ORVANE_DISABLE_WLROOTS_INDICATOR_RULES") == "1";
}

std::vector<std::string> hyprland_rule_requests()
{
    std::vector<std::string> requests;
    // Eight rules times two title fields make the 16 requests. The first is "/keyword windowrule
    // float on, match:class ^orvane$, match:title ^Recording Indicator$", and the second differs
    // only in matching initial_title.
    for (const char* rule : kHyprlandRules)
        for (const char* field : {"title", "initial_title"})
            requests.push_back(fmt::format("/keyword windowrule {}, match:class ^{}$, match:{} ^{}$", rule,
                                           kIndicatorAppId, field, kIndicatorTitle));
    return requests;
}

std::string sway_rule_command()
{
    const auto c = sway_criteria();
    return fmt::format("for_window {} floating enable; for_window {} sticky enable; no_focus {}", c, c, c);
}

std::string hyprland_move_request(int x, int y)
{
    return fmt::format("/dispatch movewindowpixel exact {} {},title:^({})$", x, y, kIndicatorTitle);
}

std::string sway_move_command(int x, int y)
{
    return fmt::format("{} move absolute position {} {}", sway_criteria(), x, y);
}

std::string hyprland_no_focus_request(bool no_focus)
{
    std::string title;
    // setprop takes its arguments separated by spaces, so a plain space in the title would cut the
    // window pattern short; the regex \s matches it instead.
    for (const char c : std::string_view(kIndicatorTitle))
        title += c == ' ' ? std::string("\\s") : std::string(1, c);
    return fmt::format("/dispatch setprop title:^({})$ no_focus {}", title, no_focus ? 1 : 0);
}

bool pointer_inside(const std::vector<Rect>& rects, Point p)
{
    // The left and top edges count as inside, the right and bottom ones do not: with x 10 and
    // width 20, pointer x 10 to 29 is in. An empty list gives false, so the window then refuses
    // the focus.
    for (const auto& r : rects)
        if (r.x <= p.x && p.x < r.x + r.width && r.y <= p.y && p.y < r.y + r.height)
            return true;
    return false;
}

std::optional<Point> hyprland_focused_monitor(const std::filesystem::path& socket)
{
    const auto reply = ipc::hyprland_request(socket, "j/monitors");
    if (!reply)
        return std::nullopt;
    return focused_monitor_position(*reply);
}

bool move_on_hyprland(const std::filesystem::path& socket, int x, int y)
{
    return replied_ok(ipc::hyprland_request(socket, hyprland_move_request(x, y)));
}

bool move_on_sway(const std::filesystem::path& socket, int x, int y)
{
    return ipc::sway_run_command(socket, sway_move_command(x, y)).has_value();
}

void apply_hyprland_rules(const std::filesystem::path& socket)
{
    // A refused rule does not stop the others.
    for (const auto& request : hyprland_rule_requests())
        (void)ipc::hyprland_request(socket, request);
}

void apply_sway_rules(const std::filesystem::path& socket)
{
    (void)ipc::sway_run_command(socket, sway_rule_command());
}

void run_window_rules(Compositor compositor, const ov::env::EnvLookup& env, std::stop_token stop)
{
    if (compositor == Compositor::Hyprland) {
        const auto socket = find_hyprland_request_socket(env);
        if (!socket)
            return;
        // The event stream is opened before the rules are sent, so a reload that comes in between
        // is still noticed. If it cannot be opened, the rules are sent once and the worker ends.
        auto events = ipc::open_hyprland_events(socket->parent_path() / ov::platform::compositor::kHyprlandEventSocket);
        apply_hyprland_rules(*socket);
        while (events)
            if (auto line = events->next(stop); !line)
                events.reset();
            else if (is_hyprland_reload_event(*line)) {
                apply_hyprland_rules(*socket);
                platform_log()->info("[wlroots] Indicator window rules applied again after a Hyprland config reload");
            }
    } else if (compositor == Compositor::Sway) {
        // I3SOCK is not asked: an i3 session has no such rules to keep.
        const auto path = env("SWAYSOCK");
        if (!path)
            return;
        const std::filesystem::path socket(*path);
        auto events = ipc::subscribe_sway_workspace_events(socket);
        apply_sway_rules(socket);
        // An empty result from next ends the loop, whether the connection closed or a stop was
        // asked; there is no reconnecting. Events other than a reload are read and ignored.
        while (events)
            if (auto payload = events->next(stop); !payload)
                events.reset();
            else if (is_sway_reload_event(*payload)) {
                apply_sway_rules(socket);
                platform_log()->info("[wlroots] Indicator window rules applied again after a sway config reload");
            }
    }
}

void run_hyprland_pointer_gate(const std::filesystem::path& socket, const std::shared_ptr<GateRects>& rects,
                               std::stop_token stop)
{
    bool inside_before = false;
    while (!stop.stop_requested()) {
        const auto reply = ipc::hyprland_request(socket, "j/cursorpos");
        // A failed or unreadable reply skips this round and keeps inside_before, so one lost
        // answer does not switch the property.
        if (const auto pointer = reply ? cursor_position(*reply) : std::nullopt) {
            bool inside = false;
            {
                // The indicator changes these rectangles while the gate runs. The lock covers only
                // the test, so it is not held during the socket request below.
                std::lock_guard lock(rects->mutex);
                inside = pointer_inside(rects->rects, *pointer);
            }
            if (inside != inside_before)
                (void)ipc::hyprland_request(socket, hyprland_no_focus_request(!inside));
            inside_before = inside;
        }
        pause(kGatePoll, stop);
    }
}

} // namespace ov::app::indicator
