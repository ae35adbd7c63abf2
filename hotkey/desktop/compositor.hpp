#pragma once

// Hotkey bindings made in Hyprland or sway at run time, each paired with its
// guard process, and the exchanges with the compositor that make, check and
// renew them. The table is shared by the route and its reload watcher; its
// lock is held across a whole bind, and across a whole pass after a reload.

#include "hotkey/desktop/guard.hpp"
#include "platform/compositor/ipc_error.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace ov::hotkey::desktop {

struct HyprlandTarget {
    std::filesystem::path request_socket;
    std::filesystem::path event_socket;
};
struct SwayTarget {
    std::filesystem::path socket;
};
using CompositorTarget = std::variant<HyprlandTarget, SwayTarget>;

// "Hyprland" or "sway".
std::string_view compositor_name(const CompositorTarget& target);

// Our own Hyprland global-shortcut id; binds of it are never "taken".
inline constexpr std::string_view kHyprlandShortcutId = "com.orvane.app:hotkey";

struct BindingGuard {
    std::string binding_text;
    GuardProcess guard;
};

struct CompositorBindings {
    std::mutex mutex;
    std::map<std::uint32_t, BindingGuard> entries;
};

// Whether the compositor already has another binding on the same modifiers
// and key; an error when that cannot be told.
//   Hyprland: its "j/binds" list, keys compared with ASCII case ignored; an
//   unreadable answer counts as not taken.
//   sway: the loaded configuration with the files it includes, every mode; an
//   unreadable configuration is an error, so that a binding of the user's is
//   never replaced blind.
// Whether Hyprland's "j/binds" answer holds another binding of the
// combination; false for an answer that cannot be read. The answer comes from
// the request socket, up to its 16 MiB, and parses within the nesting limit.
bool hyprland_binds_hold(std::string_view binds_reply, std::string_view binding_text);

std::expected<bool, platform::compositor::IpcError> compositor_bind_taken(const CompositorTarget& target,
                                                                          std::string_view binding_text);

// Sends one binding: Hyprland "/keyword bind …,global,…", sway "bindsym --no-warn … nop".
std::expected<void, platform::compositor::IpcError> send_compositor_bind(const CompositorTarget& target,
                                                                         std::string_view binding_text);

// The guard of a binding text, ready to unbind it on this target.
std::expected<GuardProcess, std::string> start_binding_guard(const CompositorTarget& target,
                                                             const std::string& binding_text);

// Binds `binding_text` under `id` (any earlier binding of the id already
// released); false, with a warning, when it is taken or cannot be made.
bool bind_in_compositor(const CompositorTarget& target, CompositorBindings& bindings, std::uint32_t id,
                        const std::string& binding_text);

// Lets the id's guard unbind and waits for it; nothing when the id has no binding.
void release_compositor_binding(CompositorBindings& bindings, std::uint32_t id);

// After a reload: every binding sent again, or given up (its guard killed)
// when the new configuration now binds the combination itself or cannot be read.
void reapply_compositor_bindings(const CompositorTarget& target, CompositorBindings& bindings);

} // namespace ov::hotkey::desktop
