#include "webview/dialogs.hpp"
#include "core/base/error.hpp"

#include "core/log/log.hpp"
#include "webview/main_thread.hpp"

#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace ov::webview {

namespace {

std::mutex& dialog_lock()
{
    static std::mutex lock;
    return lock;
}

GtkMessageType message_type(DialogKind kind)
{
    switch (kind) {
    case DialogKind::Warning:
        return GTK_MESSAGE_WARNING;
    case DialogKind::Error:
        return GTK_MESSAGE_ERROR;
    case DialogKind::Info:
    default:
        return GTK_MESSAGE_INFO;
    }
}

// Answered once, by the response or, failing that, when the dialog goes away.
struct PendingAnswer {
    std::promise<std::size_t> promise;
    std::once_flag once;
    std::size_t buttons = 0;

    void answer(std::size_t value)
    {
        std::call_once(once, [&] { promise.set_value(value); });
    }
    ~PendingAnswer() { answer(dialog_answer(GTK_RESPONSE_NONE, buttons)); }
};

// The dialogs shown and not yet destroyed; main thread only.
std::vector<GtkWidget*>& open_dialogs()
{
    static std::vector<GtkWidget*> open;
    return open;
}

void forget_dialog(GtkWidget* dialog, gpointer)
{
    std::erase(open_dialogs(), dialog);
}

void on_response(GtkDialog* dialog, int response, gpointer data)
{
    auto* pending = static_cast<std::shared_ptr<PendingAnswer>*>(data);
    (*pending)->answer(dialog_answer(response, (*pending)->buttons));
    if (response != GTK_RESPONSE_DELETE_EVENT)
        gtk_widget_destroy(GTK_WIDGET(dialog));
}

} // namespace

std::size_t dialog_answer(int response, std::size_t button_count)
{
    if (button_count == 0)
        return 0;
    if (response >= 0 && static_cast<std::size_t>(response) < button_count)
        return static_cast<std::size_t>(response);
    return button_count - 1;
}

Dialogs::Dialogs(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

std::unique_lock<std::mutex> Dialogs::hold()
{
    return std::unique_lock<std::mutex>(dialog_lock());
}

void Dialogs::close_all()
{
    // Destroying a dialog frees its answer state, which answers the caller.
    const auto open = open_dialogs();
    for (GtkWidget* dialog : open)
        gtk_widget_destroy(dialog);
}

std::size_t Dialogs::show(const DialogRequest& request) const
{
    std::lock_guard lock(dialog_lock());
    return show_native(request);
}

std::size_t Dialogs::show_native(const DialogRequest& request) const
{
    if (on_main_thread()) {
        // Waiting here would stop the very loop that shows the dialog.
        static const auto log = ov::log::get("ov_webview::dialogs");
        log->error("Dialog could not be shown (asked for on the main thread) [{}]", ov::Code::Win23);
        return dialog_answer(GTK_RESPONSE_NONE, request.buttons.size());
    }
    auto pending = std::make_shared<PendingAnswer>();
    pending->buttons = request.buttons.size();
    auto answer = pending->promise.get_future();
    const bool posted = post_to_main([this, request, pending = std::move(pending)]() mutable {
        GtkWindow* parent = parent_ ? parent_() : nullptr;
        GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(request.kind),
                                                   GTK_BUTTONS_NONE, "%s", request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        // A dialog still open when the application exits goes with its window, which answers its caller.
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        if (request.detail)
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.detail->c_str());
        for (std::size_t i = 0; i < request.buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[i].c_str(), static_cast<int>(i));
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<int>(request.default_button));
        // The state lives as long as the dialog; its end answers a dialog that never responded.
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                              new std::shared_ptr<PendingAnswer>(std::move(pending)),
                              [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<PendingAnswer>*>(data); },
                              GConnectFlags(0));
        open_dialogs().push_back(dialog);
        g_signal_connect(dialog, "destroy", G_CALLBACK(forget_dialog), nullptr);
        gtk_window_present(GTK_WINDOW(dialog));
    });
    // The dropped task answers as a dismissed dialog: the last button.
    if (!posted)
        ov::log::get("orvane_lib::dialogs::imp")
            ->warn("Dialog could not be shown ({}) [{}]", "the main loop has ended", ov::Code::Win23);
    return answer.get();
}

} // namespace ov::webview
