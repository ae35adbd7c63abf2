#pragma once

// Reading the text the user has selected in the target application, for a
// rewrite command. The text-insertion side owns the clipboard and keystrokes;
// commands only see this interface.

#include "core/base/error.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ov::backend::ai {

// Where a captured selection came from.
enum class SelectionSource { Primary, Copy };

struct SelectionCaptured {
    std::string text{};
    // The copy attempt that produced the text, counted from 0; 0 as well when
    // PRIMARY held it, which `source` tells apart.
    int attempt = 0;
    SelectionSource source = SelectionSource::Primary;

    bool operator==(const SelectionCaptured&) const = default;
};

struct SelectionFailed {
    std::string reason{};   // "empty", "no-permission" or "copy-failed"
    std::string code{};     // the text of `Code::Sel01`, `Sel02` or `Sel03`
    int attempts = 0;       // copy attempts made, 0 when the read itself failed

    bool operator==(const SelectionFailed&) const = default;
};

using SelectionOutcome = std::variant<SelectionCaptured, SelectionFailed>;

// The outcome when the selection task itself failed.
inline SelectionFailed selection_task_failed()
{
    return SelectionFailed{.reason = "copy-failed", .code = std::string(ov::code_text(ov::Code::Sel03)), .attempts = 0};
}

// Reads the selection of one take's target. Blocks (clipboard, keystrokes, waits).
class SelectionReader {
public:
    virtual ~SelectionReader() = default;
    virtual SelectionOutcome read_selected_text() = 0;
};

// Until the desktop can be read: never captures anything.
class NoSelectionReader final : public SelectionReader {
public:
    SelectionOutcome read_selected_text() override { return selection_task_failed(); }
};

struct PlatformError {
    bool permission = false;   // the application may not send keystrokes
    std::string message{};

    bool operator==(const PlatformError&) const = default;
};

// Every format the clipboard held, as the input backend saved it: (format name,
// bytes) pairs. Only the backend looks inside.
struct ClipboardBackup {
    std::vector<std::pair<std::string, std::string>> formats{};

    bool operator==(const ClipboardBackup&) const = default;
};

// The input backend's clipboard, copy and focus operations. All of them block.
class SelectionPlatform {
public:
    virtual ~SelectionPlatform() = default;
    virtual std::expected<std::string, PlatformError> read_primary_text() = 0;
    virtual std::expected<ClipboardBackup, PlatformError> backup_clipboard() = 0;
    // On X11 this sets PRIMARY too.
    virtual std::expected<void, PlatformError> set_clipboard_text(const std::string& text) = 0;
    // Re-activates a saved window. The refocus before an insertion sets `flag`;
    // the selection read leaves it clear.
    virtual std::expected<void, PlatformError> restore_focus(const std::string& window, bool flag) = 0;
    // Sends the copy keystroke to the focused window.
    virtual std::expected<void, PlatformError> copy() = 0;
    virtual std::expected<std::string, PlatformError> read_clipboard_text() = 0;
    virtual std::expected<void, PlatformError> restore_clipboard(const ClipboardBackup& backup) = 0;
};

using SelectionSleep = std::function<void(std::chrono::milliseconds)>;

// Sleeps the calling thread.
void sleep_on_this_thread(std::chrono::milliseconds duration);

// PRIMARY first; when it holds nothing, up to three copy keystrokes into a
// cleared clipboard, which gets its own content back after every attempt.
class ClipboardSelectionReader final : public SelectionReader {
public:
    // `target_window` is the take's captured window, focused before each copy.
    ClipboardSelectionReader(std::shared_ptr<SelectionPlatform> platform, std::optional<std::string> target_window,
                             SelectionSleep sleep = sleep_on_this_thread);

    SelectionOutcome read_selected_text() override;

private:
    SelectionOutcome read();
    std::optional<std::string> primary_text();
    std::expected<std::string, PlatformError> copy_attempt(int attempt, std::optional<ClipboardBackup>& kept);

    std::shared_ptr<SelectionPlatform> platform_;
    std::optional<std::string> target_window_;
    SelectionSleep sleep_;
};

} // namespace ov::backend::ai
