#include "webview/page_process.hpp"

#include "core/log/log.hpp"
#include "webview/page_process_messages.hpp"

#include <memory>

namespace ov::webview {

namespace {

struct Round {
    int waiting = 0;
    int answered = 0;
    std::function<void(int)> done;
};

void on_reply(GObject* view, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<std::shared_ptr<Round>> held(static_cast<std::shared_ptr<Round>*>(data));
    Round& round = **held;
    GError* error = nullptr;
    if (WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
        ++round.answered;
        g_object_unref(reply);
    } else {
        static const auto log = ov::log::get("ov_webview::page_process");
        log->debug("A page process kept its freed memory: {}", error ? error->message : "no answer");
        g_clear_error(&error);
    }
    if (--round.waiting == 0 && round.done)
        round.done(round.answered);
}

} // namespace

void load_page_process_module(Framework& framework, const std::filesystem::path& folder)
{
    webkit_web_context_set_web_extensions_directory(framework.web_context(), folder.c_str());
}

void release_freed_memory(Framework& framework, std::function<void(int answered)> done)
{
    auto round = std::make_shared<Round>(Round{.done = std::move(done)});
    std::vector<WebKitWebView*> views;
    for (const auto& label : framework.window_labels())
        if (const Window* window = framework.find_window(label))
            views.push_back(window->web_view());
    round->waiting = static_cast<int>(views.size());
    if (views.empty() && round->done)
        round->done(0);
    for (WebKitWebView* view : views)
        webkit_web_view_send_message_to_page(view, webkit_user_message_new(kReleaseFreedMemoryMessage, nullptr),
                                             nullptr, on_reply, new std::shared_ptr<Round>(round));
}

} // namespace ov::webview
