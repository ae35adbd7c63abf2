#include "platform/desktop_context.hpp"

#include "core/log/log.hpp"

#include <mutex>

namespace ov::platform {
namespace {

class AbsentDesktopContext final : public DesktopContext {
public:
    std::optional<FocusedApp> focused_app_query(DesktopKind) override { return absent<std::optional<FocusedApp>>(); }
    std::optional<FocusedApp> query_focused_app_x11() override { return absent<std::optional<FocusedApp>>(); }
    std::unique_ptr<TextAccessor> atspi_accessor_for_pid(std::uint32_t) override
    {
        return absent<std::unique_ptr<TextAccessor>>();
    }
    std::optional<std::string> language_from_layout(DesktopKind) override
    {
        return absent<std::optional<std::string>>();
    }
    std::unique_ptr<LayoutWatchers> start_layout_watchers(DesktopKind, std::function<void()>) override
    {
        return absent<std::unique_ptr<LayoutWatchers>>();
    }

private:
    // For the optionals and unique pointers used here, T{} is the empty state, so callers see
    // "nothing found" and no error.
    template <class T>
    T absent()
    {
        std::call_once(said_, [] {
            ov::log::get("ov_platform::linux")
                ->info("[Linux] No desktop-context services: no focused application, text field or keyboard layout");
        });
        return T{};
    }

    // Belongs to the instance, so each context made by absent_desktop_context logs once, even when
    // queried from several threads.
    std::once_flag said_;
};

} // namespace

std::shared_ptr<DesktopContext> absent_desktop_context()
{
    return std::make_shared<AbsentDesktopContext>();
}

} // namespace ov::platform
