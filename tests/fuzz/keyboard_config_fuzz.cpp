// The keyboard settings of the desktops and the system's rules: COSMIC's
// xkb_config, KDE's kxkbrc and XKB's evdev.xml.

#include "platform/layout/desktop_settings.hpp"
#include "platform/layout/xkb_registry.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace ov::platform::layout;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)parse_cosmic_layout(text);
    (void)parse_kde_layout(text, [] { return std::optional<std::uint32_t>(1); });
    const auto registry = XkbRegistry::parse(text);
    (void)registry.find("German");
    return 0;
}
