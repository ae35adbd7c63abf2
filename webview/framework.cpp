#include "webview/framework.hpp"
#include "core/base/error.hpp"

#include "core/command/arguments.hpp"
#include "core/json/bounded_parse.hpp"
#include "core/log/log.hpp"
#include "webview/main_thread.hpp"
#include "webview/page_access.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <mutex>

namespace ov::webview {

namespace {

const std::shared_ptr<ov::log::Logger>& framework_log()
{
    static const auto log = ov::log::get("ov_webview::framework");
    return log;
}

void finish_scheme_request(WebKitURISchemeRequest* request, AssetAnswer answer)
{
    // Route answers get the headers every answer of ours carries.
    if (!answer.header("Access-Control-Allow-Origin"))
        answer.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAssetOrigin));
    if (!answer.header("Content-Type"))
        answer.headers.emplace_back("Content-Type", answer.content_type);
    auto* body = new Bytes(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer data) { delete static_cast<Bytes*>(data); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : answer.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);   // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A routed request, answered once; dropped unanswered it fails, so no page waits forever.
struct PendingSchemeRequest {
    WebKitURISchemeRequest* request;
    std::once_flag once;

    explicit PendingSchemeRequest(WebKitURISchemeRequest* r) : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
    ~PendingSchemeRequest()
    {
        answer({.status = 500, .content_type = "text/plain", .headers = {}, .body = {}});
        post_to_main([request = request] { g_object_unref(request); });
    }
    void answer(AssetAnswer answer)
    {
        std::call_once(once, [&] {
            post_to_main([request = request, answer = std::move(answer)]() mutable {
                finish_scheme_request(request, std::move(answer));
            });
        });
    }
};

} // namespace

bool valid_event_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
}

Framework::Framework(FrameworkConfig config)
    : config_(std::move(config)), alive_(std::make_shared<Framework*>(this))
{
    claim_main_thread();
#ifndef OV_WEBVIEW_AUTOMATION
    if (config_.automation) {
        framework_log()->warn("WebDriver automation is not part of this build [{}]", ov::Code::Wv04);
        config_.automation = false;
    }
#endif
    const auto data_dir = config_.data_dir.string();
    const auto cache_dir = config_.cache_dir.string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.empty() ? nullptr : data_dir.c_str(), "base-cache-directory",
        cache_dir.empty() ? nullptr : cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // Our pages are a few local documents that never navigate: the browser's caches of
    // resources no page uses any more (a closed sheet's pictures, a replaced recording)
    // and of pages left behind would only hold memory all day.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    // The one framework operation the pages ask for; the window's state is read where GTK lives.
    commands_.add(std::string(kWindowIsVisibleOperation), [this](CommandRequest& request) {
        post_to_main_if_alive(std::weak_ptr<Framework*>(alive_), [this, request] {
            const Window* window = find_window(request.window_label);
            request.reply(Json(window != nullptr && window->visible()));
        });
    });

    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(
        context_, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<Framework*>(self)->handle_scheme_request(request);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (config_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        automation_signal_ = SignalConnection(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
}

Framework::~Framework()
{
    alive_.reset();
    session_signals_.clear();
    automation_signal_.reset();
    windows_.clear();
    kept_pages_.clear();
    g_object_unref(context_);
}

std::expected<Window*, std::string> Framework::create_window(WindowOptions options)
{
    if (options.label.empty())
        return std::unexpected(std::string("a window needs a label"));
    if (windows_.contains(options.label))
        return std::unexpected(fmt::format("a window labelled {} exists already", options.label));
    auto label = options.label;
    if (auto kept = kept_pages_.extract(label)) {
        Window* raw = kept.mapped().get();
        windows_.emplace(std::move(label), std::move(kept.mapped()));
        raw->open_toplevel(std::move(options));
        return raw;
    }
    auto window = std::make_unique<Window>(static_cast<WindowHost&>(*this), std::move(options));
    Window* raw = window.get();
    windows_.emplace(std::move(label), std::move(window));
    return raw;
}

Window* Framework::find_window(std::string_view label) const
{
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.get();
}

void Framework::destroy_window(std::string_view label)
{
    if (const auto found = windows_.find(label); found != windows_.end()) {
        // Out of the table first, so nothing reaches it while it goes away.
        auto window = std::move(found->second);
        windows_.erase(found);
    }
    if (const auto kept = kept_pages_.find(label); kept != kept_pages_.end()) {
        auto page = std::move(kept->second);
        kept_pages_.erase(kept);
    }
}

void Framework::close_window_keeping_page(std::string_view label)
{
    const auto found = windows_.find(label);
    if (found == windows_.end())
        return;
    auto window = std::move(found->second);
    windows_.erase(found);
    window->close_toplevel();
    kept_pages_.insert_or_assign(window->label(), std::move(window));
}

bool Framework::has_kept_page(std::string_view label) const
{
    return kept_pages_.contains(label);
}

std::vector<std::string> Framework::window_labels() const
{
    std::vector<std::string> labels;
    for (const auto& [label, window] : windows_)
        labels.push_back(label);
    return labels;
}

std::expected<std::string, std::string> Framework::event_payload(std::string_view name, const Json& payload) const
{
    if (!valid_event_name(name))
        return std::unexpected(fmt::format("event name \"{}\" is not accepted", std::string(name)));
    try {
        // Bad UTF-8 from outside text becomes U+FFFD rather than losing the event.
        return payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::expected<void, std::string> Framework::emit(std::string_view window_label, std::string_view name,
                                                 const Json& payload)
{
    auto text = event_payload(name, payload);
    if (!text)
        return std::unexpected(text.error());
    post_to_main_if_alive(std::weak_ptr<Framework*>(alive_),
                          [this, label = std::string(window_label), name = std::string(name), text = std::move(*text)] {
                              if (Window* window = find_window(label))
                                  window->dispatch_event(name, text);
                          });
    return {};
}

std::expected<void, std::string> Framework::emit_all(std::string_view name, const Json& payload)
{
    auto text = event_payload(name, payload);
    if (!text)
        return std::unexpected(text.error());
    post_to_main_if_alive(std::weak_ptr<Framework*>(alive_), [this, name = std::string(name), text = std::move(*text)] {
        for (const auto& [label, window] : windows_)
            window->dispatch_event(name, text);
    });
    return {};
}

WebViewSetup Framework::view_setup() const
{
    return {.context = context_, .automation = config_.automation, .console_to_stdout = config_.console_to_stdout};
}

WebKitWebView* Framework::web_view_of(std::string_view label) const
{
    const Window* window = find_window(label);
    return window ? window->web_view() : nullptr;
}

void Framework::page_load(const std::string& label, PageLoad load)
{
    if (on_page_load)
        on_page_load(label, load);
}

void Framework::close_requested(const std::string& label)
{
    if (on_close_requested && on_close_requested(label))
        return;
    // Destroyed from the queue, not inside whatever signal asked for the close.
    post_to_main_if_alive(std::weak_ptr<Framework*>(alive_), [this, label] { destroy_window(label); });
}

void Framework::navigation_refused(const std::string& label, const std::string& uri)
{
    if (on_navigation_refused)
        on_navigation_refused(label, uri);
}

void Framework::page_process_ended(const std::string& label, const std::string& reason)
{
    // A kept page would come back blank: the next window of its label loads
    // afresh. It goes away from the queue, not inside its own view's signal.
    if (auto kept = kept_pages_.extract(label)) {
        post_to_main([dropped = std::shared_ptr<Window>(std::move(kept.mapped()))] {});
        return;
    }
    if (on_page_process_ended)
        on_page_process_ended(label, reason);
}

void Framework::page_message(Window& window, const std::string& message, WebKitScriptMessageReply* reply,
                             JSCContext* js)
{
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    // The answer may come from any thread; WebKit takes it on the main thread.
    auto send = [reply, js](CommandResult result) {
        std::string text;
        if (result) {
            try {
                text = result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            } catch (const nlohmann::json::exception& e) {
                result = std::unexpected(std::string(e.what()));
            }
        }
        post_to_main([reply, js, result = std::move(result), text = std::move(text)] {
            if (result) {
                JSCValue* value = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
            } else {
                webkit_script_message_reply_return_error_message(reply, result.error().c_str());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    auto [parsed, too_deep] = ov::json::parse_shallow<Json>(message);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("name") || !parsed["name"].is_string()) {
        CommandReply("(malformed)", send)(std::unexpected(std::string("Malformed command request")));
        return;
    }
    std::string name = parsed["name"].get<std::string>();
    if (too_deep) {
        const auto problem = fmt::format("nested deeper than {} levels", ov::json::kMaxDepth);
        CommandReply(name, send)(std::unexpected(ov::command::argument_error(name, "args", problem)));
        return;
    }
    Json args = parsed.contains("args") && parsed["args"].is_object() ? parsed["args"] : Json::object();
    CommandRequest request{name, std::move(args), window.label(), CommandReply(name, send), &state_};
    commands_.dispatch(std::move(request), window.uri(), config_.access_rules, config_.executor);
}

void Framework::add_scheme_route(std::string prefix, SchemeRoute route)
{
    routes_.emplace_back(std::move(prefix), std::move(route));
}

void Framework::handle_scheme_request(WebKitURISchemeRequest* request)
{
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!routes_.empty()) {
        const std::string path = asset_path_of(uri ? uri : "");
        for (const auto& [prefix, route] : routes_) {
            if (!path.starts_with(prefix))
                continue;
            WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
            const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
            const std::string page_uri = page ? page : "";
            if (!is_local_page(page_uri)) {
                finish_scheme_request(request, {.status = 403, .content_type = "text/plain", .headers = {}, .body = {}});
                return;
            }
            auto pending = std::make_shared<PendingSchemeRequest>(request);
            route(path, page_uri, [pending](AssetAnswer answer) { pending->answer(std::move(answer)); });
            return;
        }
    }
    if (!config_.assets) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page files");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // Only our own pages may read our files from script: a page of any other
    // origin gets our origin back and the browser keeps the answer from it.
    finish_scheme_request(request, resolve_asset_request(uri ? uri : "", kAssetOrigin, *config_.assets,
                                                         config_.content_policy));
}

void Framework::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
{
    auto* framework = static_cast<Framework*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, framework->config_.app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    framework->session_signals_.emplace_back(session, "create-web-view", G_CALLBACK(on_automation_create), self);
    framework_log()->info("WebDriver session started");
}

WebKitWebView* Framework::on_automation_create(WebKitAutomationSession*, gpointer self)
{
    auto* framework = static_cast<Framework*>(self);
    Window* window = framework->on_automation_window ? framework->on_automation_window()
                                                     : framework->find_window("main");
    return window ? window->web_view() : nullptr;
}

} // namespace ov::webview
