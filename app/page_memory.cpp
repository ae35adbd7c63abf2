#include "app/page_memory.hpp"

#include "app/app_state.hpp"
#include "webview/page_process.hpp"

#include <glib.h>
#include <malloc.h>

namespace ov::app {

namespace {

// The indicator has folded away and the pages show the take by then.
constexpr guint kAfterTakeMs = 1000;
// The page asks for its data once it is ready, and paints what comes back.
constexpr guint kAfterLoadMs = 3000;

// A one-shot timeout: nothing wakes for it afterwards.
void release_freed_memory_after(const std::weak_ptr<App>& app, guint delay_ms)
{
    g_timeout_add_full(
        G_PRIORITY_DEFAULT_IDLE, delay_ms,
        +[](gpointer data) -> gboolean {
            if (auto app = static_cast<std::weak_ptr<App>*>(data)->lock()) {
                ov::webview::release_freed_memory(app->framework);
                malloc_trim(0);
            }
            return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<App>(app), +[](gpointer data) { delete static_cast<std::weak_ptr<App>*>(data); });
}

} // namespace

void release_freed_memory_after_take(const std::weak_ptr<App>& app)
{
    release_freed_memory_after(app, kAfterTakeMs);
}

void release_freed_memory_after_load(const std::weak_ptr<App>& app)
{
    release_freed_memory_after(app, kAfterLoadMs);
}

} // namespace ov::app
