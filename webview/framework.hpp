#pragma once

// The web-view application framework: the web context with our asset scheme,
// windows by label, page commands with per-window rules, events to pages and
// the application's managed state. Construct and use on the main thread,
// after GTK is initialised; commands(), state() and emit() work from any thread.

#include "webview/asset_request.hpp"
#include "webview/asset_table.hpp"
#include "webview/commands.hpp"
#include "webview/managed_state.hpp"
#include "webview/page_access.hpp"
#include "webview/signal.hpp"
#include "webview/window.hpp"

#include <asio/any_io_executor.hpp>
#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ov::webview {

struct FrameworkConfig {
    std::string app_name;
    std::string app_version;
    std::filesystem::path data_dir;    // persistent website data (local storage)
    std::filesystem::path cache_dir;
    const AssetProvider* assets = nullptr;   // outlives the framework
    std::optional<std::string> content_policy{};
    PageAccessRules access_rules{};
    asio::any_io_executor executor{};        // command handlers run here
    // Lets a WebDriver session drive the windows (test builds only).
    bool automation = false;
    // Page console messages on standard output, for tests.
    bool console_to_stdout = false;
};

// Answers to requests under a native route of the asset scheme, for bytes that
// command replies cannot carry (recordings). Call it once, from any thread.
using SchemeResponder = std::function<void(AssetAnswer)>;
// `path` has no leading "/" and no query; `page_uri` is the requesting page's address.
using SchemeRoute = std::function<void(const std::string& path, const std::string& page_uri, SchemeResponder)>;

// Whether an event name is one the pages can be sent: letters, digits, "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

// Holds every window and is the host of each: their pages' messages and
// events come here.
class Framework final : private WindowHost {
public:
    explicit Framework(FrameworkConfig config);
    ~Framework() override;

    Framework(const Framework&) = delete;
    Framework& operator=(const Framework&) = delete;

    const FrameworkConfig& config() const { return config_; }
    CommandRegistry& commands() { return commands_; }
    ManagedState& state() { return state_; }
    WebKitWebContext* web_context() const { return context_; }

    // Main thread only.
    std::expected<Window*, std::string> create_window(WindowOptions options);
    Window* find_window(std::string_view label) const;
    // The window and any page kept for its label.
    void destroy_window(std::string_view label);
    // Destroys the window's toplevel but keeps its page, loaded as it is, for
    // the next create_window of that label, which then makes only a new
    // toplevel around it: a window closed and made again for each appearance
    // does not load its page again each time. The page gets no events and no
    // hooks see it meanwhile; one whose process ends is dropped.
    void close_window_keeping_page(std::string_view label);
    // Whether the next create_window of `label` takes a kept page.
    bool has_kept_page(std::string_view label) const;
    std::vector<std::string> window_labels() const;

    // Requests whose path starts with `prefix` ("native/recordings/") go to the
    // route instead of the asset table, but only from our own pages. Main thread.
    void add_scheme_route(std::string prefix, SchemeRoute route);

    // Any thread. Delivered in call order to the pages of the window with that
    // label; nothing happens when no such window is open.
    std::expected<void, std::string> emit(std::string_view window_label, std::string_view name, const Json& payload);
    // To the pages of every open window.
    std::expected<void, std::string> emit_all(std::string_view name, const Json& payload);

    // Hooks the application sets; all run on the main thread.
    std::function<void(const std::string& label, PageLoad)> on_page_load;
    // True keeps the window open.
    std::function<bool(const std::string& label)> on_close_requested;
    // A page tried to leave our pages (a link, a script, a new window).
    std::function<void(const std::string& label, const std::string& uri)> on_navigation_refused;
    // A window's page process ended (crash, memory limit); the window stays, blank
    // until reloaded.
    std::function<void(const std::string& label, const std::string& reason)> on_page_process_ended;
    // The window a new WebDriver session drives; by default `main`.
    std::function<Window*()> on_automation_window;

private:
    WebViewSetup view_setup() const override;
    WebKitWebView* web_view_of(std::string_view label) const override;
    void page_message(Window& window, const std::string& message, WebKitScriptMessageReply* reply,
                      JSCContext* js) override;
    void page_load(const std::string& label, PageLoad load) override;
    void close_requested(const std::string& label) override;
    void navigation_refused(const std::string& label, const std::string& uri) override;
    void page_process_ended(const std::string& label, const std::string& reason) override;

    void handle_scheme_request(WebKitURISchemeRequest* request);
    // The payload as the JSON text the page parses.
    std::expected<std::string, std::string> event_payload(std::string_view name, const Json& payload) const;
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
    static WebKitWebView* on_automation_create(WebKitAutomationSession*, gpointer self);

    FrameworkConfig config_;
    CommandRegistry commands_;
    ManagedState state_;
    WebKitWebContext* context_ = nullptr;   // owned
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> kept_pages_; // without their toplevels
    std::vector<std::pair<std::string, SchemeRoute>> routes_;
    std::shared_ptr<Framework*> alive_;     // posted work checks it before touching the framework
    SignalConnection automation_signal_;
    std::vector<SignalConnection> session_signals_;
};

} // namespace ov::webview
