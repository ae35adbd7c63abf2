#include "backend/ai/selection.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>
#include <thread>

namespace ov::backend::ai {

namespace {

using namespace std::chrono_literals;

constexpr int kCopyAttempts = 3;
// Lets the clipboard owner see the cleared clipboard before the copy lands.
constexpr auto kClearedSettle = 50ms;
// Times the attempt number + 1: slow applications get longer on each try.
constexpr auto kCopyWaitStep = 150ms;
constexpr auto kBetweenAttempts = 500ms;

const auto& selection_log()
{
    static const auto log = ov::log::get("orvane_lib::recording::selection");
    return log;
}

SelectionFailed failed(const char* reason, ov::Code code, int attempts)
{
    return SelectionFailed{.reason = reason, .code = std::string(ov::code_text(code)), .attempts = attempts};
}

// Holds the user's clipboard for one copy attempt and puts it back when the
// attempt ends, whichever way it ends. A backup whose restore failed is handed
// on to the next attempt instead of backing up again: the clipboard then holds
// our own cleared or copied text, and restoring that would lose the user's.
class ClipboardHold {
public:
    ClipboardHold(SelectionPlatform& platform, std::optional<ClipboardBackup>& kept) : platform_(platform), kept_(kept)
    {
        if (kept_) {
            backup_ = std::move(kept_);
            kept_.reset();
            return;
        }
        auto backup = platform_.backup_clipboard();
        if (backup)
            backup_ = std::move(*backup);
        else
            selection_log()->debug("Reading the selection without a clipboard backup: {}", backup.error().message);
    }

    ~ClipboardHold()
    {
        if (!backup_)
            return;
        std::string problem;
        try {
            auto restored = platform_.restore_clipboard(*backup_);
            if (restored)
                return;
            problem = restored.error().message;
        } catch (const std::exception& e) {
            problem = e.what();
        } catch (...) {
            problem = "unknown exception";
        }
        selection_log()->debug("Clipboard restore failed: {}", problem);
        selection_log()->warn("Couldn't restore the clipboard after reading the selection [{}]", ov::Code::Sel04);
        kept_ = std::move(backup_);
    }

    ClipboardHold(const ClipboardHold&) = delete;
    ClipboardHold& operator=(const ClipboardHold&) = delete;

private:
    SelectionPlatform& platform_;
    std::optional<ClipboardBackup>& kept_;
    std::optional<ClipboardBackup> backup_;
};

} // namespace

void sleep_on_this_thread(std::chrono::milliseconds duration)
{
    std::this_thread::sleep_for(duration);
}

ClipboardSelectionReader::ClipboardSelectionReader(std::shared_ptr<SelectionPlatform> platform,
                                                   std::optional<std::string> target_window, SelectionSleep sleep)
    : platform_(std::move(platform)), target_window_(std::move(target_window)), sleep_(std::move(sleep))
{
    if (!platform_)
        throw std::invalid_argument("ClipboardSelectionReader needs a platform");
    if (!sleep_)
        sleep_ = sleep_on_this_thread;
}

SelectionOutcome ClipboardSelectionReader::read_selected_text()
{
    // A throwing platform must not take the command down; the clipboard was
    // already put back by the attempt's hold while unwinding.
    try {
        return read();
    } catch (const std::exception& e) {
        selection_log()->error("Reading the selection failed: {} [{}]", e.what(), ov::Code::Sel03);
    } catch (...) {
        selection_log()->error("Reading the selection failed [{}]", ov::Code::Sel03);
    }
    return selection_task_failed();
}

SelectionOutcome ClipboardSelectionReader::read()
{
    if (auto primary = primary_text())
        return SelectionCaptured{.text = std::move(*primary), .attempt = 0, .source = SelectionSource::Primary};

    std::optional<ClipboardBackup> kept;
    bool last_was_empty = false;
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        if (attempt > 0)
            sleep_(kBetweenAttempts);
        auto copied = copy_attempt(attempt, kept);
        if (copied && !copied->empty())
            return SelectionCaptured{.text = std::move(*copied), .attempt = attempt, .source = SelectionSource::Copy};
        if (copied) {
            last_was_empty = true;
            continue;
        }
        selection_log()->debug("Copy attempt {} of {} failed: {}", attempt + 1, kCopyAttempts, copied.error().message);
        if (copied.error().permission)
            return failed("no-permission", ov::Code::Sel02, attempt + 1);
        last_was_empty = false;
    }
    return last_was_empty ? failed("empty", ov::Code::Sel01, kCopyAttempts)
                          : failed("copy-failed", ov::Code::Sel03, kCopyAttempts);
}

std::optional<std::string> ClipboardSelectionReader::primary_text()
{
    auto primary = platform_->read_primary_text();
    if (!primary) {
        selection_log()->debug("PRIMARY could not be read: {}", primary.error().message);
        return std::nullopt;
    }
    if (primary->empty())
        return std::nullopt;
    return std::move(*primary);
}

std::expected<std::string, PlatformError> ClipboardSelectionReader::copy_attempt(int attempt,
                                                                                 std::optional<ClipboardBackup>& kept)
{
    ClipboardHold hold(*platform_, kept);

    // Cleared first, so that an empty read afterwards means the copy produced nothing.
    if (auto cleared = platform_->set_clipboard_text(""); !cleared)
        return std::unexpected(std::move(cleared.error()));
    sleep_(kClearedSettle);

    if (target_window_) {
        if (auto focused = platform_->restore_focus(*target_window_, false); !focused)
            return std::unexpected(PlatformError{
                .message = fmt::format("[Linux] Failed to simulate copy via X11: {}", focused.error().message)});
    }
    if (auto copied = platform_->copy(); !copied)
        return std::unexpected(std::move(copied.error()));
    sleep_((attempt + 1) * kCopyWaitStep);

    return platform_->read_clipboard_text();
}

} // namespace ov::backend::ai
