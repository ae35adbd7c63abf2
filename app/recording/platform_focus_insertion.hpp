#pragma once

// Focus tracking, text insertion and the desktop reads of spoken commands,
// all over the one platform of the session. Every call blocks on the
// platform; callers already run them on blocking workers.

#include "app/recording/focus_insertion_port.hpp"
#include "app/recording/inserter/inserter_service.hpp"
#include "platform/linux/platform_integration.hpp"

#include <memory>

namespace orvane::recording {

// The platform's clipboard, copy and focus calls in the shape the selection read asks for.
std::shared_ptr<ov::backend::ai::SelectionPlatform>
selection_platform(std::shared_ptr<ov::platform::PlatformIntegration> platform);

class PlatformFocusInsertion final : public FocusInsertionPort {
public:
    // `parts.platform` is the platform every call goes to; the inserter is built once over it.
    explicit PlatformFocusInsertion(InserterParts parts);

    std::optional<FocusTarget> capture_target() override;
    std::optional<FocusedApp> focused_app() override;
    std::optional<std::string> refocus(const FocusTarget& target) override;
    std::shared_ptr<TextInserter> inserter() override;
    std::shared_ptr<ov::backend::ai::SelectionReader>
    selection_reader(const std::optional<std::string>& window) override;
    std::expected<std::string, std::string> read_clipboard() override;

private:
    const std::shared_ptr<ov::platform::PlatformIntegration> platform_;
    const std::shared_ptr<ov::backend::ai::SelectionPlatform> selection_;
    const std::shared_ptr<InserterService> inserter_;
};

} // namespace orvane::recording
