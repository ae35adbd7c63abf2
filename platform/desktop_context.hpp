#pragma once

// What the platform asks of the desktop-context services: which application
// has the focus, its focused text field, and the keyboard layout.

#include "core/desktop/focused_app.hpp"
#include "core/desktop/text_accessor.hpp"
#include "platform/session.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ov::platform {

using FocusedApp = ov::core::desktop::FocusedApp;

using TextAccessor = ov::core::desktop::TextAccessor;
using Utf16Range = ov::core::desktop::Utf16Range;

// Keeps the keyboard-layout watchers running; dropping it stops them.
class LayoutWatchers {
public:
    virtual ~LayoutWatchers() = default;
};

class DesktopContext {
public:
    virtual ~DesktopContext() = default;

    // The per-desktop query of a Wayland session.
    virtual std::optional<FocusedApp> focused_app_query(DesktopKind kind) = 0;
    // The X11 focused window (through XWayland in a Wayland session).
    virtual std::optional<FocusedApp> query_focused_app_x11() = 0;
    virtual std::unique_ptr<TextAccessor> atspi_accessor_for_pid(std::uint32_t pid) = 0;
    virtual std::optional<std::string> language_from_layout(DesktopKind kind) = 0;
    virtual std::unique_ptr<LayoutWatchers> start_layout_watchers(DesktopKind kind,
                                                                  std::function<void()> on_change) = 0;
};

// Answers nothing to every question and says once that it knows nothing.
std::shared_ptr<DesktopContext> absent_desktop_context();

} // namespace ov::platform
