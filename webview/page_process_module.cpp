// Loaded by the web engine into each page process. It answers one message:
// give back to the system the memory the engine has freed. The C library keeps
// freed memory in its arenas for reuse, and a page process that paints in
// bursts (each dictation) would otherwise hold on to the peak of the busiest
// one all day.

#include "webview/page_process_messages.hpp"

#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

gboolean on_page_message(WebKitWebPage*, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), ov::webview::kReleaseFreedMemoryMessage) != 0)
        return FALSE;
    const bool released = malloc_trim(0) != 0;
    webkit_user_message_send_reply(
        message, webkit_user_message_new(ov::webview::kReleaseFreedMemoryMessage, g_variant_new_boolean(released)));
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer)
{
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

} // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
