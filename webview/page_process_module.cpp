// Loaded by the web engine into each page process. It answers one message:
// give back to the system the memory the engine has freed. The C library keeps
// freed memory in its arenas for reuse, and a page process that paints in
// bursts (each dictation) would otherwise hold on to the peak of the busiest
// one all day.

#include "webview/page_process_messages.hpp"

#include <JavaScriptCore/JSBase.h>
#include <dlfcn.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// What a take's redraws replaced (panels, rows, their texts) is the collector's to free, and a
// page at rest gives it no reason to run: its own heap stays small while the engine's allocator
// holds the replaced nodes. The public hint (JSGarbageCollect) only nudges a timer that a page at
// rest never lets fire, so the engine's synchronous full collection is looked up by name; an engine
// without it gets the hint.
using Collect = void (*)(JSContextRef);

Collect full_collection()
{
    static const Collect collect = [] {
        void* found = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
        return found ? reinterpret_cast<Collect>(found) : &JSGarbageCollect;
    }();
    return collect;
}

void collect_garbage(WebKitWebPage* page)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The C context the collection takes; the newer JSCContext has no way to ask for one.
    JSGlobalContextRef context = webkit_frame_get_javascript_global_context(webkit_web_page_get_main_frame(page));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (context)
        full_collection()(context);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer)
{
    if (g_strcmp0(webkit_user_message_get_name(message), ov::webview::kReleaseFreedMemoryMessage) != 0)
        return FALSE;
    collect_garbage(page);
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
