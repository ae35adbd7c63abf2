#pragma once

// The desktop-context services with the keyboard layout's answers: its
// language and its watchers; everything else is asked of `rest`.

#include "platform/desktop_context.hpp"

#include <memory>

namespace ov::platform::layout {

std::shared_ptr<DesktopContext> with_keyboard_layout(std::shared_ptr<DesktopContext> rest);

} // namespace ov::platform::layout
