#pragma once

// A desktop-level route that keeps a hotkey's combination from the focused
// application while the input devices still deliver its presses: the GNOME
// Shell helper extension, or Hyprland and sway bindings. The service only
// asks it to bind and release; what a route does lives in hotkey/desktop/.

#include "hotkey/accelerator.hpp"

#include <cstdint>
#include <functional>
#include <memory>

namespace ov::hotkey {

enum class HotkeyBackendKind : std::uint8_t;

class DesktopBinder {
public:
    virtual ~DesktopBinder() = default;
    // True when the combination no longer reaches the focused application.
    // Blocks on the desktop's answer.
    virtual bool bind(std::uint32_t id, Accelerator accelerator) = 0;
    // Gives up the id's binding, if it has one; waits until the desktop let go.
    virtual void release(std::uint32_t id) = 0;
    // The desktop may now show its prompts; a route that asks the user binds from here on.
    virtual void allow_prompts() {}
};

// Run once per start of the service with the started kind; none when the
// desktop offers no route for that kind.
using DesktopProbe = std::function<std::shared_ptr<DesktopBinder>(HotkeyBackendKind)>;

} // namespace ov::hotkey
