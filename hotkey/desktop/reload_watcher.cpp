#include "hotkey/desktop/reload_watcher.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"

#include <chrono>

namespace ov::hotkey::desktop {

namespace compositor = ov::platform::compositor;

namespace {

const ov::log::Logger& reload_log()
{
    static const auto logger = ov::log::get("ov_hotkey::backend::compositor");
    return *logger;
}

constexpr compositor::SocketLimits kHandshake{.send = std::chrono::microseconds(800'000),
                                              .receive = std::chrono::microseconds(800'000)};

constexpr std::string_view kHyprlandReload = "configreloaded>>";

std::string watch_hyprland(const HyprlandTarget& target, CompositorBindings& bindings, const CompositorTarget& whole,
                           std::stop_token stop)
{
    auto events = compositor::HyprlandEvents::connect(target.event_socket);
    if (!events)
        return events.error().text;
    std::stop_callback interrupt(stop, [&] { events->interrupt(); });
    for (;;) {
        auto line = events->next_line();
        if (!line)
            return line.error().text;
        if (stop.stop_requested())
            return "stopped";
        if (is_hyprland_reload_line(*line))
            reapply_compositor_bindings(whole, bindings);
    }
}

std::string watch_sway(const SwayTarget& target, CompositorBindings& bindings, const CompositorTarget& whole,
                       std::stop_token stop)
{
    auto events = compositor::SwayEvents::subscribe(target.socket, R"(["workspace"])", kHandshake);
    if (!events)
        return events.error().text;
    std::stop_callback interrupt(stop, [&] { events->interrupt(); });
    for (;;) {
        auto message = events->next();
        if (!message)
            return message.error().text;
        if (stop.stop_requested())
            return "stopped";
        const auto event = compositor::parse_i3_ipc_payload(message->payload);
        if (!event || !event->is_object())
            continue;
        if (const auto change = event->find("change"); change != event->end() && *change == "reload")
            reapply_compositor_bindings(whole, bindings);
    }
}

} // namespace

bool is_hyprland_reload_line(std::string_view line)
{
    return line.starts_with(kHyprlandReload);
}

void watch_compositor_reloads(const CompositorTarget& target, const std::shared_ptr<CompositorBindings>& bindings,
                              std::stop_token stop)
{
    const auto reason = std::holds_alternative<HyprlandTarget>(target)
                            ? watch_hyprland(std::get<HyprlandTarget>(target), *bindings, target, stop)
                            : watch_sway(std::get<SwayTarget>(target), *bindings, target, stop);
    if (!stop.stop_requested())
        reload_log().warn("Stopped watching for {} config reloads ({})", compositor_name(target), reason);
}

ReloadWatcher::ReloadWatcher(CompositorTarget target, std::shared_ptr<CompositorBindings> bindings)
{
    auto started = ov::core::async::NamedThread::try_start(
        "ov-hotkey-reloads", [target = std::move(target), bindings = std::move(bindings)](std::stop_token stop) {
            watch_compositor_reloads(target, bindings, stop);
        });
    if (started)
        thread_ = std::move(*started);
    else
        reload_log().warn("Compositor config reloads not followed ({}) [{}]", started.error().message(),
                          ov::Code::Hk01);
}

} // namespace ov::hotkey::desktop
