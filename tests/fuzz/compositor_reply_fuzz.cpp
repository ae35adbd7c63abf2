// Answers of Hyprland's and sway's sockets: the i3 IPC payload, the focused
// window, the keyboard devices and inputs, layout and reload events, the
// indicator's monitor and pointer, the hotkey's bind text and Hyprland's list
// of binds. The first byte picks whose reading the rest is given to, so that
// every reader sees every shape.

#include "app/indicator/compositor_replies.hpp"
#include "hotkey/desktop/binding_text.hpp"
#include "hotkey/desktop/compositor.hpp"
#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"
#include "platform/focused_app/wayland_focus.hpp"
#include "platform/layout/compositor_layout.hpp"
#include "platform/layout/watchers.hpp"
#include "platform/layout/xkb_registry.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

const ov::platform::layout::XkbRegistry& registry()
{
    static const auto parsed = ov::platform::layout::XkbRegistry::parse(R"(<xkbConfigRegistry><layoutList>
<layout><configItem><name>us</name><description>English (US)</description></configItem>
<variantList><variant><configItem><name>intl</name><description>English (US, intl., with dead keys)</description>
</configItem></variant></variantList></layout>
<layout><configItem><name>de</name><description>German</description></configItem></layout>
</layoutList></xkbConfigRegistry>)");
    return parsed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t pick = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (pick % 7) {
    case 0:
        (void)ov::platform::focused_app::hyprland_window_identity(text);
        (void)ov::platform::compositor::hyprland_reply_ok(text);
        break;
    case 1:
        if (const auto payload = ov::platform::compositor::parse_i3_ipc_payload(text)) {
            (void)ov::platform::focused_app::sway_window_identity(*payload);
            (void)ov::platform::layout::read_sway_keyboard_layout(*payload, registry());
        }
        break;
    case 2: (void)ov::platform::layout::read_hyprland_keyboard_layout(text, (pick & 0x80) != 0, registry()); break;
    case 3:
        (void)ov::platform::layout::is_hyprland_layout_line(text);
        (void)ov::platform::layout::is_sway_layout_event(0x80000015u, text);
        (void)ov::app::indicator::is_hyprland_reload_event(text);
        (void)ov::app::indicator::is_sway_reload_event(text);
        break;
    case 4:
        (void)ov::app::indicator::focused_monitor_position(text);
        (void)ov::app::indicator::cursor_position(text);
        break;
    case 5: (void)ov::hotkey::desktop::parse_hyprland_binding(text); break;
    case 6: {
        // The binding text, a newline, then the "j/binds" answer.
        const auto newline = text.find('\n');
        const auto binding = text.substr(0, newline);
        const auto binds = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        (void)ov::hotkey::desktop::hyprland_binds_hold(binds, binding);
        break;
    }
    }
    return 0;
}
