#include "app/recording/platform_focus_insertion.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <thread>
#include <utility>

namespace ov::app::recording {
namespace {

using ov::core::recording::FocusKind;

// The pause after a focus change before anything is typed into the window.
constexpr std::chrono::milliseconds kFocusSettle{100};

const std::shared_ptr<ov::log::Logger>& focus_log()
{
    static const auto logger = ov::log::get("orvane_lib::recording::focus");
    return logger;
}

namespace ai = ov::backend::ai;
namespace platform = ov::platform;

ai::PlatformError selection_error(const platform::PlatformError& error)
{
    // Keystrokes refused by the target are the one case the user can only fix by permission.
    return {.permission = error.kind() == platform::PlatformError::Kind::TargetElevated,
            .message = platform::to_string(error)};
}

ai::PlatformError selection_error(std::string text)
{
    return {.permission = false, .message = std::move(text)};
}

ai::ClipboardBackup to_selection(const platform::ClipboardBackup& backup)
{
    ai::ClipboardBackup kept;
    kept.formats.reserve(backup.items.size());
    for (const auto& item : backup.items)
        kept.formats.emplace_back(item.format, std::string(item.data.begin(), item.data.end()));
    return kept;
}

platform::ClipboardBackup to_platform(const ai::ClipboardBackup& backup)
{
    platform::ClipboardBackup kept;
    kept.items.reserve(backup.formats.size());
    for (const auto& [format, bytes] : backup.formats)
        kept.items.push_back({format, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
    return kept;
}

std::expected<void, ai::PlatformError> done(const platform::TextResult& result)
{
    if (!result)
        return std::unexpected(selection_error(result.error()));
    return {};
}

std::expected<std::string, ai::PlatformError> read(platform::TextRead result)
{
    if (!result)
        return std::unexpected(selection_error(std::move(result.error())));
    return std::move(*result);
}

class PlatformSelection final : public ai::SelectionPlatform {
public:
    explicit PlatformSelection(std::shared_ptr<platform::PlatformIntegration> platform) : platform_(std::move(platform))
    {
    }

    std::expected<std::string, ai::PlatformError> read_primary_text() override
    {
        return read(platform_->input().read_primary_text());
    }
    std::expected<ai::ClipboardBackup, ai::PlatformError> backup_clipboard() override
    {
        auto backup = platform_->input().backup_clipboard();
        if (!backup)
            return std::unexpected(selection_error(std::string("the clipboard could not be saved")));
        return to_selection(*backup);
    }
    std::expected<void, ai::PlatformError> set_clipboard_text(const std::string& text) override
    {
        return done(platform_->input().set_clipboard_text(text));
    }
    std::expected<void, ai::PlatformError> restore_focus(const std::string& window, bool flag) override
    {
        return done(platform_->input().restore_focus(window, flag));
    }
    std::expected<void, ai::PlatformError> copy() override
    {
        auto copied = platform_->input().copy();
        if (!copied)
            return std::unexpected(selection_error(copied.error()));
        return {};
    }
    std::expected<std::string, ai::PlatformError> read_clipboard_text() override
    {
        return read(platform_->input().read_clipboard_text());
    }
    std::expected<void, ai::PlatformError> restore_clipboard(const ai::ClipboardBackup& backup) override
    {
        return done(platform_->input().restore_clipboard(to_platform(backup)));
    }

private:
    const std::shared_ptr<platform::PlatformIntegration> platform_;
};

} // namespace

std::shared_ptr<ai::SelectionPlatform> selection_platform(std::shared_ptr<platform::PlatformIntegration> platform)
{
    return std::make_shared<PlatformSelection>(std::move(platform));
}

PlatformFocusInsertion::PlatformFocusInsertion(InserterParts parts, std::shared_ptr<OwnWindowsPort> windows)
    : platform_(parts.platform),
      windows_(windows ? std::move(windows) : std::make_shared<NoOwnWindows>()),
      wayland_(parts.wayland_session),
      selection_(selection_platform(parts.platform)),
      inserter_(std::make_shared<InserterService>(std::move(parts)))
{
}

std::optional<FocusTarget> PlatformFocusInsertion::last_focus_target() const
{
    std::lock_guard lock(last_mutex_);
    if (!last_window_)
        return std::nullopt;
    return FocusTarget{.window_id = last_window_, .kind = FocusKind::Fallback};
}

std::optional<FocusTarget> PlatformFocusInsertion::capture_target()
{
    // The user clicked our indicator: the text still goes where the last take's went.
    if (windows_->focused(kIndicatorWindowLabel))
        return last_focus_target().value_or(
            FocusTarget{.window_label = std::string(kIndicatorWindowLabel), .kind = FocusKind::Unknown});
    if (windows_->focused(kMainWindowLabel))
        return FocusTarget{.window_label = std::string(kMainWindowLabel), .kind = FocusKind::OwnWindow};
    if (auto window = platform_->input().focused_window()) {
        {
            std::lock_guard lock(last_mutex_);
            last_window_ = *window;
        }
        return FocusTarget{.window_id = std::move(*window), .kind = FocusKind::Application};
    }
    if (auto last = last_focus_target())
        return last;
    if (wayland_)
        return FocusTarget{};
    focus_log()->warn("Couldn't identify the focused app at recording start [{}]", ov::Code::Foc01);
    return FocusTarget{.kind = FocusKind::CaptureFailed};
}

std::optional<FocusedApp> PlatformFocusInsertion::focused_app()
{
    return platform_->focused_app();
}

Refocused PlatformFocusInsertion::refocus(const FocusTarget& target, RefocusMoment moment)
{
    // Left holding the focus, the indicator would take the text.
    windows_->release_indicator_focus();
    std::optional<std::expected<void, std::string>> presented;
    if (target.window_label)
        presented = windows_->present(*target.window_label);
    if (presented) {
        if (!*presented)
            return refocus_failed(moment, std::move(presented->error()));
    } else if (target.window_id) {
        if (auto restored = platform_->input().restore_focus(*target.window_id, forces_activation(moment)); !restored)
            return refocus_failed(moment, std::move(restored.error()));
    }
    std::this_thread::sleep_for(kFocusSettle);
    return {};
}

std::shared_ptr<TextInserter> PlatformFocusInsertion::inserter()
{
    return inserter_;
}

std::shared_ptr<ai::SelectionReader> PlatformFocusInsertion::selection_reader(const std::optional<std::string>& window)
{
    return std::make_shared<ai::ClipboardSelectionReader>(selection_, window);
}

std::expected<std::string, std::string> PlatformFocusInsertion::read_clipboard()
{
    return platform_->input().read_clipboard_text();
}

} // namespace ov::app::recording
