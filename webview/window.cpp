#include "webview/window.hpp"

#include "core/base/owned.hpp"
#include "webview/asset_request.hpp"
#include "webview/bridge_script.hpp"
#include "webview/page_access.hpp"

#include <fmt/format.h>

namespace ov::webview {

namespace {

constexpr const char* kMessageChannel = "orvane";

WebKitSettings* page_settings(bool console_to_stdout)
{
    WebKitSettings* settings = webkit_settings_new();
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout);
    // Our pages are small documents of our own, painted on the CPU. Left to choose, the
    // engine composites every page with GL: a GL context, compositor and painting threads
    // and their tiles in the page process all day. Where GL runs in software (no GPU
    // driver, most virtual machines) that made the page process several times larger,
    // and it grew with every take.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

} // namespace

Window::Window(WindowHost& host, WindowOptions options) : host_(host), options_(std::move(options))
{
    content_ = webkit_user_content_manager_new();
    const std::string bridge(bridge_script());
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                      nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
    if (!options_.start_script.empty()) {
        WebKitUserScript* start = webkit_user_script_new(options_.start_script.c_str(),
                                                         WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, start);
        webkit_user_script_unref(start);
    }
    webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageChannel, nullptr);
    message_signal_ = SignalConnection(content_, "script-message-with-reply-received::orvane",
                                       G_CALLBACK(on_message), this);

    const WebViewSetup setup = host_.view_setup();
    WebKitSettings* settings = page_settings(setup.console_to_stdout);
    // A related view shares its web process, so a second window costs no second engine.
    WebKitWebView* related = options_.related_to.empty() ? nullptr : host_.web_view_of(options_.related_to);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", setup.context, "user-content-manager",
                                         content_, "settings", settings, "is-controlled-by-automation",
                                         setup.automation ? TRUE : FALSE, "related-view", related, nullptr));
    g_object_unref(settings);
    policy_signal_ = SignalConnection(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    load_signal_ = SignalConnection(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    terminated_signal_ =
        SignalConnection(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

    if (options_.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    build_toplevel();

    if (options_.load_later)
        first_load_ = IdleCall([this] { load_page(options_.page); });
    else
        load_page(options_.page);
    if (options_.visible)
        show();
}

void Window::build_toplevel()
{
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref(window_);
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, options_.width, options_.height);
    gtk_window_set_decorated(window_, options_.decorated);
    gtk_window_set_resizable(window_, options_.resizable);
    gtk_window_set_keep_above(window_, options_.keep_above);
    gtk_window_set_skip_taskbar_hint(window_, options_.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, options_.skip_taskbar);
    gtk_window_set_accept_focus(window_, options_.accept_focus);
    gtk_window_set_focus_on_map(window_, options_.focus_on_map);
    if (options_.kind == WindowKind::Notification)
        gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    if (options_.position)
        gtk_window_move(window_, options_.position->first, options_.position->second);
    if (options_.transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window_))))
            gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
    if (background_)
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(background_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    if (options_.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = options_.min_size->first;
        geometry.min_height = options_.min_size->second;
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    delete_signal_ = SignalConnection(window_, "delete-event", G_CALLBACK(on_delete), this);
    if (options_.override_redirect) {
        gtk_widget_realize(GTK_WIDGET(window_));
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_)))
            gdk_window_set_override_redirect(gdk, TRUE);
    }
    if (options_.input_shape)
        set_input_shape(*options_.input_shape);
}

void Window::close_toplevel()
{
    if (!window_)
        return;
    // Our own reference keeps the view alive out of its container.
    g_object_ref(view_);
    gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    delete_signal_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    window_ = nullptr;
}

void Window::open_toplevel(WindowOptions options)
{
    if (window_)
        return;
    options.label = std::move(options_.label);
    options.page = std::move(options_.page);
    options_ = std::move(options);
    build_toplevel();
    g_object_unref(view_); // the new window holds it now
    if (options_.visible)
        show();
}

Window::~Window()
{
    first_load_.cancel();
    message_signal_.reset();
    policy_signal_.reset();
    load_signal_.reset();
    terminated_signal_.reset();
    delete_signal_.reset();
    webkit_user_content_manager_unregister_script_message_handler(content_, kMessageChannel);
    if (window_) {
        gtk_widget_destroy(GTK_WIDGET(window_));
        g_object_unref(window_);
    } else {
        gtk_widget_destroy(GTK_WIDGET(view_));
        g_object_unref(view_);
    }
    g_object_unref(content_);
}

void Window::set_background_color(const GdkRGBA& colour)
{
    // The toolkit paints the window before the web view, and its theme's colour
    // would flash there; a style of the window's own replaces that colour.
    if (!background_) {
        background_.reset(gtk_css_provider_new());
        gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                       GTK_STYLE_PROVIDER(background_.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    ov::Owned<gchar, g_free> css_colour(gdk_rgba_to_string(&colour));
    const std::string css = fmt::format("window {{ background-color: {}; }}", css_colour.get());
    gtk_css_provider_load_from_data(background_.get(), css.c_str(), -1, nullptr);
    webkit_web_view_set_background_color(view_, &colour);
}

void Window::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void Window::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
void Window::present(guint32 timestamp) { gtk_window_present_with_time(window_, timestamp); }
bool Window::visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
void Window::move(int x, int y)
{
    gtk_window_move(window_, x, y);
}
void Window::resize(int width, int height)
{
    gtk_window_resize(window_, width, height);
}

void Window::set_input_shape(std::span<const ShapeRect> rects, bool visible_too)
{
    std::vector<cairo_rectangle_int_t> cairo_rects;
    cairo_rects.reserve(rects.size());
    for (const auto& r : rects)
        cairo_rects.push_back({r.x, r.y, r.width, r.height});
    cairo_region_t* region = cairo_region_create_rectangles(cairo_rects.data(), static_cast<int>(cairo_rects.size()));
    gtk_widget_input_shape_combine_region(GTK_WIDGET(window_), region);
    if (visible_too) {
        // An empty visible shape would show the whole window again: one pixel stands for nothing.
        const cairo_rectangle_int_t pixel{0, 0, 1, 1};
        cairo_region_t* visible =
            cairo_rects.empty() ? cairo_region_create_rectangle(&pixel) : cairo_region_copy(region);

        gtk_widget_shape_combine_region(GTK_WIDGET(window_), visible);
        cairo_region_destroy(visible);
    }
    cairo_region_destroy(region);
}

void Window::request_close()
{
    host_.close_requested(options_.label);
}

void Window::load_page(std::string_view path)
{
    while (path.starts_with('/'))
        path.remove_prefix(1);
    const auto uri = fmt::format("{}/{}", kAssetOrigin, path);
    first_load_.cancel();
    webkit_web_view_load_uri(view_, uri.c_str());
}

void Window::load_uri_from_native(std::string uri)
{
    native_target_ = uri;
    first_load_.cancel();
    webkit_web_view_load_uri(view_, uri.c_str());
}

std::string Window::uri() const
{
    const char* uri = webkit_web_view_get_uri(view_);
    return uri ? uri : "";
}

void Window::dispatch_event(const std::string& name, const std::string& payload)
{
    // The same body for every event, its name and payload passed as arguments: the engine
    // compiles a script once per distinct text and keeps it, so a script of its own per
    // event (the audio levels alone are a few dozen a second) grew the page process all day.
    static constexpr std::string_view kDispatch =
        "window.__orvaneDispatch&&window.__orvaneDispatch(name,JSON.parse(payload));";
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "name", "s", name.c_str());
    g_variant_dict_insert(&arguments, "payload", "s", payload.c_str());
    const Owned<GVariant, g_variant_unref> held(g_variant_ref_sink(g_variant_dict_end(&arguments)));
    webkit_web_view_call_async_javascript_function(view_, kDispatch.data(), static_cast<gssize>(kDispatch.size()),
                                                   held.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Window::reload()
{
    // A reload before the first load is that load.
    if (first_load_.pending()) {
        load_page(options_.page);
        return;
    }
    webkit_web_view_reload(view_);
}

std::string termination_reason_name(int reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "Crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "ExceededMemoryLimit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "TerminatedByApi";
    default:
        return fmt::format("__Unknown({})", reason);
    }
}

void Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    window->host_.page_process_ended(window->options_.label, termination_reason_name(reason));
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self)
{
    static_cast<Window*>(self)->request_close();
    return TRUE;   // we destroy the window ourselves, or keep it
}

bool Window::navigation_allowed(WebKitNavigationAction* action)
{
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string uri = target ? target : "";
    if (is_local_page(uri) || uri == "about:blank")
        return true;
    if (native_target_ && *native_target_ == uri) {
        native_target_.reset();
        return true;
    }
    host_.navigation_refused(options_.label, uri);
    return false;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self)
{
    auto* window = static_cast<Window*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
        if (window->navigation_allowed(action))
            webkit_policy_decision_use(decision);
        else
            webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // Our pages never open windows; the address goes to the refusal hook.
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        window->navigation_allowed(webkit_navigation_policy_decision_get_navigation_action(navigation));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
{
    auto* window = static_cast<Window*>(self);
    if (event == WEBKIT_LOAD_STARTED)
        window->host_.page_load(window->options_.label, PageLoad::Started);
    else if (event == WEBKIT_LOAD_FINISHED)
        window->host_.page_load(window->options_.label, PageLoad::Finished);
}

gboolean Window::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self)
{
    auto* window = static_cast<Window*>(self);
    std::string message;
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message = text ? text : "";
        g_free(text);
    }
    window->host_.page_message(*window, message, reply, jsc_value_get_context(value));
    return TRUE;
}

} // namespace ov::webview
