#pragma once

// The desktop-context services as far as the focused application goes: the
// query of each Wayland desktop and the X11 query. The text field and the
// keyboard layout are answered by `rest`.

#include "core/env/environment.hpp"
#include "platform/focused_app/identity.hpp"
#include "platform/desktop_context.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace ov::platform::focused_app {

struct DesktopFocusParts {
    ov::env::EnvLookup env = ov::env::process_environment();
    EntryLookup lookup = process_entry_lookup();
    std::function<std::optional<FocusedApp>()> x11 = [] { return std::optional<FocusedApp>(); }; // the X11 query
    // The focused text field of a process; `rest` answers when it is not set.
    std::function<std::unique_ptr<TextAccessor>(std::uint32_t pid)> text_field{};
    std::shared_ptr<DesktopContext> rest = absent_desktop_context();
};

class DesktopFocus final : public DesktopContext {
public:
    explicit DesktopFocus(DesktopFocusParts parts);

    std::optional<FocusedApp> focused_app_query(DesktopKind kind) override;
    std::optional<FocusedApp> query_focused_app_x11() override { return parts_.x11(); }
    std::unique_ptr<TextAccessor> atspi_accessor_for_pid(std::uint32_t pid) override
    {
        return parts_.text_field ? parts_.text_field(pid) : parts_.rest->atspi_accessor_for_pid(pid);
    }
    std::optional<std::string> language_from_layout(DesktopKind kind) override
    {
        return parts_.rest->language_from_layout(kind);
    }
    std::unique_ptr<LayoutWatchers> start_layout_watchers(DesktopKind kind, std::function<void()> on_change) override
    {
        return parts_.rest->start_layout_watchers(kind, std::move(on_change));
    }

private:
    const DesktopFocusParts parts_;
};

// The services over this process's desktop: the environment, the process's
// desktop-entry index, the X11 focus source and the accessibility bus.
std::shared_ptr<DesktopContext> make_desktop_context();

} // namespace ov::platform::focused_app
