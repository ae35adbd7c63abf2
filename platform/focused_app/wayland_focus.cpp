/*
 * Turns the answers of Hyprland, sway and the GNOME Shell helper into a FocusedApp. Each
 * *_focused_app() function finds its socket or bus, fetches one reply, has the matching
 * *_window_identity() function read it, and passes the result to build_focused_app(). The readers
 * do no input or output and keep no state, so they can be used on stored replies. They differ
 * mainly in which members may name the window, and without such a name they give nothing.
 */
#include "platform/focused_app/wayland_focus.hpp"

#include "core/json/bounded_parse.hpp"
#include "core/text/trim.hpp"
#include "platform/dbus/session_bus.hpp"
#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"

#include <cmath>
#include <limits>

namespace ov::platform::focused_app {
namespace {

using nlohmann::ordered_json;
namespace compositor = ov::platform::compositor;

// A double holds 4294967295 exactly, so the same limit serves the integer and the floating-point
// pids.
constexpr double kMaxPid = std::numeric_limits<std::uint32_t>::max();

// A string member whose trimmed form is not empty, trimmed.
std::optional<std::string> trimmed_string(const ordered_json& value, const ordered_json::json_pointer& pointer)
{
    // at() throws for a path that does not exist, so the whole path is tested first. This also
    // covers a nested path whose parent is missing or null.
    if (!value.contains(pointer))
        return std::nullopt;
    const auto& member = value.at(pointer);
    if (!member.is_string())
        return std::nullopt;
    std::string text = ov::text::trim_unicode_space(member.get_ref<const std::string&>());
    if (text.empty())
        return std::nullopt;
    return text;
}

// A "pid" written as an integer of 1 or more.
void read_integer_pid(const ordered_json& value, WindowIdentity& identity)
{
    // A missing, zero, negative or fractional pid leaves identity as it was, with the pid unknown.
    const auto pid = value.find("pid");
    if (pid == value.end())
        return;
    if (pid->is_number_unsigned() && pid->get<std::uint64_t>() >= 1) {
        identity.pid_known = true;
        // Limited rather than cut to 32 bits: 4294967301 becomes 4294967295, where a bare cast
        // would give 5, the pid of some other process.
        identity.pid = static_cast<std::uint32_t>(std::min<std::uint64_t>(pid->get<std::uint64_t>(), kMaxPid));
    } else if (pid->is_number_integer() && pid->get<std::int64_t>() >= 1) {
        identity.pid_known = true;
        identity.pid = static_cast<std::uint32_t>(std::min<std::int64_t>(pid->get<std::int64_t>(), kMaxPid));
    }
}

// Compares without regard to ASCII case and independent of the locale, so "Foo.DESKTOP" matches
// too.
bool ends_with_desktop(std::string_view text)
{
    constexpr std::string_view kSuffix = ".desktop";
    if (text.size() < kSuffix.size())
        return false;
    const auto tail = text.substr(text.size() - kSuffix.size());
    for (std::size_t i = 0; i < kSuffix.size(); ++i) {
        const char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] + 32) : tail[i];
        if (c != kSuffix[i])
            return false;
    }
    return true;
}

// Valid JSON that is not an object, such as an array or null, is refused here, so the readers can
// look up members directly.
std::optional<ordered_json> parse_object(std::string_view text)
{
    auto value = ov::json::parse<ordered_json>(text);
    if (!value || !value->is_object())
        return std::nullopt;
    return std::move(*value);
}

} // namespace

std::optional<WindowIdentity> hyprland_window_identity(std::string_view reply)
{
    const auto value = parse_object(reply);
    if (!value)
        return std::nullopt;
    auto window_class = trimmed_string(*value, ordered_json::json_pointer("/class"));
    if (!window_class)
        return std::nullopt; // also the empty object of a desktop without an active window
    // Pid and title are optional; the class alone is enough for an identity.
    WindowIdentity identity{.window_class = std::move(*window_class)};
    read_integer_pid(*value, identity);
    if (const auto title = value->find("title"); title != value->end() && title->is_string())
        identity.title = title->get<std::string>(); // Hyprland's title as given; a blank one is dropped later
    return identity;
}

// sway gives native Wayland windows an app_id and X11 windows a window_properties object instead.
// With "app_id": null and a class of "Gimp", the null is passed over as not a string and "Gimp" is
// taken.
std::optional<WindowIdentity> sway_window_identity(const ordered_json& node)
{
    if (!node.is_object())
        return std::nullopt;
    std::optional<std::string> window_class;
    // The order is the preference, and the loop stops at the first member that is not blank.
    for (const char* path : {"/app_id", "/window_properties/class", "/window_properties/instance"})
        if ((window_class = trimmed_string(node, ordered_json::json_pointer(path))))
            break;
    if (!window_class)
        return std::nullopt;
    WindowIdentity identity{.window_class = std::move(*window_class)};
    // The node's own name comes first, and the X11 title is used only when that is missing or
    // blank.
    identity.title = trimmed_string(node, ordered_json::json_pointer("/name"));
    if (!identity.title)
        identity.title = trimmed_string(node, ordered_json::json_pointer("/window_properties/title"));
    read_integer_pid(node, identity);
    return identity;
}

std::optional<WindowIdentity> gnome_window_identity(std::string_view reply)
{
    const auto value = parse_object(reply);
    if (!value)
        return std::nullopt;
    const auto text = [&](const char* key) { return trimmed_string(*value, ordered_json::json_pointer(key)); };
    WindowIdentity identity;
    // Unlike read_integer_pid(), this accepts fractional numbers: 1234.0 gives 1234.
    if (const auto pid = value->find("pid"); pid != value->end() && pid->is_number()) {
        const double x = pid->get<double>();
        if (std::isfinite(x) && x > 0) {
            identity.pid_known = true;
            // Clamped before the cast, because converting a double beyond the target's range is
            // undefined in C++. A value of 1e12 becomes 4294967295.
            identity.pid = static_cast<std::uint32_t>(std::trunc(std::clamp(x, 0.0, kMaxPid)));
        }
    }
    // The first usable member wins, in the order wmClass, gtkApplicationId, appId. Without one of
    // them the whole reply is dropped, even if it has a pid or a title.
    if (auto wm_class = text("/wmClass"))
        identity.window_class = std::move(*wm_class);
    else if (auto gtk_id = text("/gtkApplicationId"))
        identity.window_class = std::move(*gtk_id);
    else if (auto app_id = text("/appId")) {
        // Takes off the 8 characters of ".desktop", so "org.gnome.Nautilus.desktop" becomes
        // "org.gnome.Nautilus".
        if (ends_with_desktop(*app_id))
            app_id->resize(app_id->size() - 8);
        identity.window_class = std::move(*app_id);
    } else
        return std::nullopt;
    identity.name = text("/name");
    identity.title = text("/title");
    return identity;
}

std::optional<FocusedApp> hyprland_focused_app(const ov::env::EnvLookup& env, const EntryLookup& lookup)
{
    const auto socket = compositor::find_hyprland_socket(compositor::kHyprlandRequestSocket,
                                                         compositor::HyprlandFolders::RuntimeThenTmp, env);
    if (!socket)
        return std::nullopt;
    // The "j/" prefix asks Hyprland for JSON, which hyprland_window_identity() needs.
    const auto reply = compositor::hyprland_request(*socket, "j/activewindow", kFocusSocketLimits);
    if (!reply)
        return std::nullopt;
    const auto identity = hyprland_window_identity(*reply);
    return identity ? build_focused_app(*identity, lookup) : std::nullopt;
}

std::optional<FocusedApp> sway_focused_app(const ov::env::EnvLookup& env, const EntryLookup& lookup)
{
    const auto socket = compositor::sway_socket_path(compositor::SwaySockets::SwaysockThenI3sock, env);
    if (!socket)
        return std::nullopt;
    const auto tree = compositor::sway_get_tree(*socket, kFocusSocketLimits);
    if (!tree)
        return std::nullopt;
    // node points into tree, so tree has to live until the identity has been read.
    const auto* node = compositor::find_sway_focused_node(*tree);
    if (!node)
        return std::nullopt;
    const auto identity = sway_window_identity(*node);
    return identity ? build_focused_app(*identity, lookup) : std::nullopt;
}

// Needs no environment lookup, since the helper is reached over the session bus under a fixed name
// that also serves as the interface name.
std::optional<FocusedApp> gnome_focused_app(const EntryLookup& lookup)
{
    const auto bus = ov::platform::dbus::get_session_bus();
    if (!bus)
        return std::nullopt;
    // No owner of the name (the extension absent or disabled) fails the call like any error.
    const auto reply =
        ov::platform::dbus::call_session_bus(bus.get(), kGnomeHelperName, kGnomeHelperPath, kGnomeHelperName,
                                             "GetActiveWindow", nullptr, G_VARIANT_TYPE("(s)"));
    if (!reply)
        return std::nullopt;
    const char* text = nullptr;
    // text is borrowed from reply and is read before reply goes. An empty answer fails to parse
    // and gives nothing.
    g_variant_get(reply->get(), "(&s)", &text);
    const auto identity = gnome_window_identity(text ? text : "");
    return identity ? build_focused_app(*identity, lookup) : std::nullopt;
}

} // namespace ov::platform::focused_app
