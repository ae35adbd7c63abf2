#pragma once

// Reading the text the user has selected in the target application, for a
// rewrite command. The text-insertion side owns the clipboard and keystrokes;
// commands only see this interface.

#include <string>
#include <variant>

namespace ov::backend::ai {

struct SelectionCaptured {
    std::string text{};
    int attempt = 0;   // 0 when PRIMARY held it, else the copy attempt that produced it

    bool operator==(const SelectionCaptured&) const = default;
};

struct SelectionFailed {
    std::string reason{};   // "empty", "no-permission" or "copy-failed"
    std::string code{};     // "E-SEL-01", "E-SEL-02" or "E-SEL-03"
    int attempts = 0;

    bool operator==(const SelectionFailed&) const = default;
};

using SelectionOutcome = std::variant<SelectionCaptured, SelectionFailed>;

// The outcome when the selection task itself failed.
inline SelectionFailed selection_task_failed()
{
    return SelectionFailed{.reason = "copy-failed", .code = "E-SEL-03", .attempts = 0};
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

} // namespace ov::backend::ai
