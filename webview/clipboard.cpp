#include "webview/clipboard.hpp"

#include "webview/main_thread.hpp"

#include <gtk/gtk.h>

namespace ov::webview {

void Clipboard::set_text(const std::string& text) const
{
    run_on_main([&] {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(),
                               static_cast<gint>(text.size()));
        gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    });
}

std::optional<std::string> Clipboard::text() const
{
    return run_on_main([]() -> std::optional<std::string> {
        gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        if (!text)
            return std::nullopt;
        std::string copy = text;
        g_free(text);
        return copy;
    });
}

} // namespace ov::webview
