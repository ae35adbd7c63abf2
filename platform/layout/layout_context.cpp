/*
 * Wraps another DesktopContext and answers the two keyboard-layout questions itself, passing the
 * focus and accessibility calls on unchanged.
 */
#include "platform/layout/layout_context.hpp"

#include "platform/layout/layout_language.hpp"
#include "platform/layout/watchers.hpp"

namespace ov::platform::layout {
namespace {

class LayoutContext final : public DesktopContext {
public:
    explicit LayoutContext(std::shared_ptr<DesktopContext> rest) : rest_(std::move(rest)) {}

    std::optional<FocusedApp> focused_app_query(DesktopKind kind) override { return rest_->focused_app_query(kind); }
    std::optional<FocusedApp> query_focused_app_x11() override { return rest_->query_focused_app_x11(); }
    std::unique_ptr<TextAccessor> atspi_accessor_for_pid(std::uint32_t pid) override
    {
        return rest_->atspi_accessor_for_pid(pid);
    }
    std::optional<std::string> language_from_layout(DesktopKind kind) override
    {
        // The `layout::` qualifier is needed: the bare name would find this member and hide the
        // free function. The environment is left to that function's default, the process
        // environment.
        return layout::language_from_layout(kind);
    }
    std::unique_ptr<LayoutWatchers> start_layout_watchers(DesktopKind kind, std::function<void()> on_change) override
    {
        return layout::start_layout_watchers(kind, std::move(on_change));
    }

private:
    // Shared with whoever else holds it; the forwarding calls use it unchecked, so it must not be
    // null.
    std::shared_ptr<DesktopContext> rest_;
};

} // namespace

std::shared_ptr<DesktopContext> with_keyboard_layout(std::shared_ptr<DesktopContext> rest)
{
    return std::make_shared<LayoutContext>(std::move(rest));
}

} // namespace ov::platform::layout
