// What the desktops' own helpers report of the focused window: the payload
// of our KWin script and the answer of our GNOME Shell helper extension.

#include "platform/focused_app/kwin_focus.hpp"
#include "platform/focused_app/wayland_focus.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)ov::platform::focused_app::parse_kwin_report(text);
    (void)ov::platform::focused_app::gnome_window_identity(text);
    return 0;
}
