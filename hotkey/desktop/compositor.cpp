#include "hotkey/desktop/compositor.hpp"
#include "core/base/error.hpp"

#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "hotkey/desktop/binding_text.hpp"
#include "hotkey/desktop/sway_config.hpp"
#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <vector>

namespace ov::hotkey::desktop {

namespace compositor = ov::platform::compositor;
using compositor::IpcError;
using compositor::IpcErrorKind;

namespace {

const ov::log::Logger& compositor_log()
{
    static const auto logger = ov::log::get("ov_hotkey::backend::compositor");
    return *logger;
}

// Each step with the compositor waits at most this long to send or to hear back.
constexpr compositor::SocketLimits kLimits{.send = std::chrono::microseconds(800'000),
                                           .receive = std::chrono::microseconds(800'000)};

bool same_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool hyprland_bind_taken(const HyprlandTarget& target, std::string_view binding_text)
{
    const auto reply = compositor::hyprland_request(target.request_socket, "j/binds", kLimits);
    return reply && hyprland_binds_hold(*reply, binding_text);
}

std::expected<bool, IpcError> sway_bind_taken(const SwayTarget& target, std::string_view binding_text)
{
    auto reply = compositor::sway_request(target.socket, compositor::I3MessageType::GetConfig, {}, kLimits);
    if (!reply)
        return std::unexpected(reply.error());
    const auto config = reply->is_object() ? reply->find("config") : reply->end();
    if (!reply->is_object() || config == reply->end() || !config->is_string())
        return std::unexpected(IpcError{IpcErrorKind::Refused, "no configuration in " + reply->dump()});
    const SwayConfigSource source{.folder = sway_config_folder(target.socket), .read_include = sway_include_files()};
    auto binds = sway_config_binds(config->get<std::string>(), binding_text, source);
    if (!binds)
        return std::unexpected(IpcError{IpcErrorKind::Refused, std::move(binds.error())});
    return *binds;
}

void log_taken(const CompositorTarget& target, std::string_view binding_text)
{
    compositor_log().warn("{} is taken by another {} bind; the hotkey also reaches the focused app [{}]", binding_text,
                          compositor_name(target), ov::Code::Hk01);
}

} // namespace

std::string_view compositor_name(const CompositorTarget& target)
{
    return std::holds_alternative<HyprlandTarget>(target) ? "Hyprland" : "sway";
}

bool hyprland_binds_hold(std::string_view binds_reply, std::string_view binding_text)
{
    const auto combination = parse_hyprland_binding(binding_text);
    if (!combination)
        return false;
    const auto binds = ov::json::parse<nlohmann::json>(binds_reply);
    if (!binds || !binds->is_array())
        return false;
    for (const auto& bind : *binds) {
        if (!bind.is_object())
            continue;
        const auto dispatcher = bind.find("dispatcher");
        const auto arg = bind.find("arg");
        if (dispatcher != bind.end() && *dispatcher == "global" && arg != bind.end() && *arg == kHyprlandShortcutId)
            continue;
        const auto mask = bind.find("modmask");
        const auto key = bind.find("key");
        if (mask == bind.end() || !mask->is_number_integer() || mask->get<std::int64_t>() < 0 ||
            mask->get<std::int64_t>() != static_cast<std::int64_t>(combination->mask))
            continue;
        if (key != bind.end() && key->is_string() &&
            same_ignoring_ascii_case(key->get<std::string>(), combination->key))
            return true;
    }
    return false;
}

std::expected<bool, IpcError> compositor_bind_taken(const CompositorTarget& target, std::string_view binding_text)
{
    if (const auto* hyprland = std::get_if<HyprlandTarget>(&target))
        return hyprland_bind_taken(*hyprland, binding_text);
    return sway_bind_taken(std::get<SwayTarget>(target), binding_text);
}

std::expected<void, IpcError> send_compositor_bind(const CompositorTarget& target, std::string_view binding_text)
{
    if (const auto* hyprland = std::get_if<HyprlandTarget>(&target)) {
        const std::string request =
            "/keyword bind " + std::string(binding_text) + ",global," + std::string(kHyprlandShortcutId);
        auto reply = compositor::hyprland_request(hyprland->request_socket, request, kLimits);
        if (!reply)
            return std::unexpected(reply.error());
        if (!compositor::hyprland_reply_ok(*reply))
            return std::unexpected(IpcError{IpcErrorKind::Refused, *reply});
        return {};
    }
    return compositor::sway_run_command(std::get<SwayTarget>(target).socket,
                                        "bindsym --no-warn " + std::string(binding_text) + " nop", kLimits);
}

std::expected<GuardProcess, std::string> start_binding_guard(const CompositorTarget& target,
                                                             const std::string& binding_text)
{
    if (const auto* sway = std::get_if<SwayTarget>(&target))
        return GuardProcess::start(guard_arguments({"swaymsg", "--", "unbindsym"}, binding_text),
                                   guard_environment({"SWAYSOCK=" + sway->socket.string()}));
    return GuardProcess::start(guard_arguments({"hyprctl", "keyword", "unbind"}, binding_text), guard_environment({}));
}

bool bind_in_compositor(const CompositorTarget& target, CompositorBindings& bindings, std::uint32_t id,
                        const std::string& binding_text)
{
    std::lock_guard lock(bindings.mutex);
    const auto taken = compositor_bind_taken(target, binding_text);
    if (!taken) {
        compositor_log().warn("Hotkey not bound in {} ({}); it also reaches the focused app [{}]",
                              compositor_name(target), taken.error().text, ov::Code::Hk01);
        return false;
    }
    if (*taken) {
        log_taken(target, binding_text);
        return false;
    }
    auto guard = start_binding_guard(target, binding_text);
    if (!guard) {
        compositor_log().warn("Hotkey not bound in {} ({}); it also reaches the focused app [{}]",
                              compositor_name(target), guard.error(), ov::Code::Hk01);
        return false;
    }
    if (auto sent = send_compositor_bind(target, binding_text); !sent) {
        guard->discard();
        compositor_log().warn("Hotkey not bound in {} ({}); it also reaches the focused app [{}]",
                              compositor_name(target), sent.error().text, ov::Code::Hk01);
        return false;
    }
    bindings.entries.erase(id);
    bindings.entries.emplace(id, BindingGuard{binding_text, std::move(*guard)});
    return true;
}

void release_compositor_binding(CompositorBindings& bindings, std::uint32_t id)
{
    std::optional<BindingGuard> held;
    {
        std::lock_guard lock(bindings.mutex);
        const auto found = bindings.entries.find(id);
        if (found == bindings.entries.end())
            return;
        held.emplace(std::move(found->second));
        bindings.entries.erase(found);
    }
    // Waited for outside the lock: a slow unbind holds up no other bind or reload pass.
    held->guard.release();
}

void reapply_compositor_bindings(const CompositorTarget& target, CompositorBindings& bindings)
{
    std::lock_guard lock(bindings.mutex);
    const auto name = compositor_name(target);
    for (auto entry = bindings.entries.begin(); entry != bindings.entries.end();) {
        const auto& text = entry->second.binding_text;
        // The new configuration binds the combination itself, or cannot be
        // read to tell: ours is given up for good, and its guard killed so
        // that it never removes the user's.
        const auto taken = compositor_bind_taken(target, text);
        if (!taken || *taken) {
            if (taken)
                log_taken(target, text);
            else
                compositor_log().warn("{} not bound again after a {} config reload ({}) [{}]", text, name,
                                      taken.error().text, ov::Code::Hk01);
            entry->second.guard.discard();
            entry = bindings.entries.erase(entry);
            continue;
        }
        if (auto sent = send_compositor_bind(target, text); sent)
            compositor_log().info("{} bound again after a {} config reload", text, name);
        else
            compositor_log().warn("{} not bound again after a {} config reload ({}) [{}]", text, name,
                                  sent.error().text, ov::Code::Hk01);
        ++entry;
    }
}

} // namespace ov::hotkey::desktop
