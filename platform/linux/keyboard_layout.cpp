#include "platform/linux/keyboard_layout.hpp"

namespace ov::platform {

std::optional<KeyboardLayout> current_layout(DesktopKind, const ov::env::EnvLookup& env)
{
    auto layout = ov::env::non_empty(env, "XKB_DEFAULT_LAYOUT");
    if (!layout)
        return std::nullopt;
    return KeyboardLayout{.layout = std::move(*layout),
                          .rules = ov::env::non_empty(env, "XKB_DEFAULT_RULES"),
                          .model = ov::env::non_empty(env, "XKB_DEFAULT_MODEL"),
                          .variant = ov::env::non_empty(env, "XKB_DEFAULT_VARIANT"),
                          .options = ov::env::non_empty(env, "XKB_DEFAULT_OPTIONS")};
}

} // namespace ov::platform
