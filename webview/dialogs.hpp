#pragma once

// Native message dialogs with the application's own buttons. Callers wait for
// the answer on a thread other than the main thread; the dialog itself lives
// on the main thread, which keeps serving windows while it is open.

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

namespace ov::webview {

enum class DialogKind { Info, Warning, Error };

struct DialogRequest {
    std::string title{};
    std::string message{};
    std::optional<std::string> detail{};
    std::vector<std::string> buttons{};   // the button at position i answers i
    std::size_t default_button = 0;
    DialogKind kind = DialogKind::Info;
};

// The position a dialog response stands for: a button's own position, else the
// last one (Escape, the close control), and 0 when there are no buttons.
std::size_t dialog_answer(int response, std::size_t button_count);

class Dialogs {
public:
    // `parent` gives the window dialogs belong to, or null; called on the main thread.
    explicit Dialogs(std::function<GtkWindow*()> parent);

    // One dialog at a time for the whole process: a second caller waits until
    // the first dialog is answered.
    std::size_t show(const DialogRequest& request) const;
    // The same without waiting for other dialogs.
    std::size_t show_native(const DialogRequest& request) const;
    // Keeps every `show` waiting while the holder runs the steps of one flow,
    // showing its own dialogs with `show_native`.
    [[nodiscard]] static std::unique_lock<std::mutex> hold();
    // Closes every dialog still open, which answers each waiting caller as the
    // close control would. Main thread, once the application's loop has ended.
    static void close_all();

private:
    std::function<GtkWindow*()> parent_;
};

} // namespace ov::webview
