#pragma once

// Focus tracking, text insertion and the desktop reads of spoken commands,
// all over the one platform of the session. Every call blocks on the
// platform; callers already run them on blocking workers.

#include "app/recording/focus_insertion_port.hpp"
#include "app/recording/inserter/inserter_service.hpp"
#include "app/recording/own_windows_port.hpp"
#include "platform/platform_integration.hpp"

#include <memory>
#include <mutex>

namespace ov::app::recording {

// The platform's clipboard, copy and focus calls in the shape the selection read asks for.
std::shared_ptr<ov::backend::ai::SelectionPlatform>
selection_platform(std::shared_ptr<ov::platform::PlatformIntegration> platform);

class PlatformFocusInsertion final : public FocusInsertionPort {
public:
    // `parts.platform` is the platform every call goes to; the inserter is built once over it.
    explicit PlatformFocusInsertion(InserterParts parts,
                                    std::shared_ptr<OwnWindowsPort> windows = std::make_shared<NoOwnWindows>());

    // Our own indicator stands for the last application window captured, our
    // main window for itself, anything else for the desktop's focused window;
    // always a target, of kind Unknown or CaptureFailed when none was identified.
    std::optional<FocusTarget> capture_target() override;
    std::optional<FocusedApp> focused_app() override;
    // Our own window by its label, else the desktop window by its identity.
    Refocused refocus(const FocusTarget& target, RefocusMoment moment) override;
    std::shared_ptr<TextInserter> inserter() override;
    std::shared_ptr<ov::backend::ai::SelectionReader>
    selection_reader(const std::optional<std::string>& window) override;
    std::expected<std::string, std::string> read_clipboard() override;

    // The last application window captured, as a fallback target.
    std::optional<FocusTarget> last_focus_target() const;

private:
    const std::shared_ptr<ov::platform::PlatformIntegration> platform_;
    const std::shared_ptr<OwnWindowsPort> windows_;
    const bool wayland_;
    mutable std::mutex last_mutex_;
    std::optional<std::string> last_window_;
    const std::shared_ptr<ov::backend::ai::SelectionPlatform> selection_;
    const std::shared_ptr<InserterService> inserter_;
};

} // namespace ov::app::recording
