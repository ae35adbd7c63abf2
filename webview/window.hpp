#pragma once

// One top-level window with one web view, known by its label. Main thread only.

#include "core/base/owned.hpp"
#include "webview/signal.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov::webview {

class Window;

// What the window manager is told the window is.
enum class WindowKind { Normal, Notification };

// A whole-pixel rectangle of a window's shape, from its top left.
struct ShapeRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ShapeRect&) const = default;
};

struct WindowOptions {
    std::string label;
    std::string title{};
    std::string page = "index.html";   // path in the asset table
    int width = 800;
    int height = 600;
    // Where the window first goes, in logical pixels; the window manager decides without it.
    std::optional<std::pair<int, int>> position{};
    std::optional<std::pair<int, int>> min_size{};
    bool visible = true;
    bool decorated = true;
    bool resizable = true;
    // For overlays such as the recording indicator.
    bool keep_above = false;
    bool skip_taskbar = false;
    bool accept_focus = true;
    bool focus_on_map = true;
    WindowKind kind = WindowKind::Normal;
    // Through an X server: the window manager leaves the window alone (no frame,
    // no focus, no placement of its own).
    bool override_redirect = false;
    // Pointer events reach only these rectangles; none lets every click through.
    std::optional<std::vector<ShapeRect>> input_shape{};
    // The label of an open window whose web process this one shares.
    std::string related_to{};
    bool transparent = false;   // the page's own background shows through
    // Runs in the top frame at document start, after the bridge and before any
    // page script, on every load: what native code tells one window's page
    // before it boots (the indicator's display server, test hooks).
    std::string start_script{};
    // The page starts loading on the main loop's next idle turn instead of
    // inside the constructor: the first load of the process starts the web
    // engine's processes, tens of milliseconds that whoever makes the window
    // need not wait for.
    bool load_later = false;
};

enum class PageLoad { Started, Finished };

// How every web view of a window host is made.
struct WebViewSetup {
    WebKitWebContext* context = nullptr; // the host's, alive as long as the host
    bool automation = false;             // a WebDriver session may drive the view
    bool console_to_stdout = false;      // page console messages on standard output
};

// What a window needs of whoever holds it (the framework): how to make its
// view, and where its events go. A window only calls it; it outlives the window.
// Every call is on the main thread.
class WindowHost {
public:
    virtual ~WindowHost() = default;

    virtual WebViewSetup view_setup() const = 0;
    // The view of the open window `label`, whose web process a new view shares; null when none.
    virtual WebKitWebView* web_view_of(std::string_view label) const = 0;

    // A message from the window's page, answered through `reply`.
    virtual void page_message(Window& window, const std::string& message, WebKitScriptMessageReply* reply,
                              JSCContext* js) = 0;
    virtual void page_load(const std::string& label, PageLoad load) = 0;
    // The window is asked to close; the host closes it later, or keeps it open.
    virtual void close_requested(const std::string& label) = 0;
    // The page tried to leave our pages (a link, a script, a new window).
    virtual void navigation_refused(const std::string& label, const std::string& uri) = 0;
    // The page's process ended; `reason` as `termination_reason_name` gives it.
    virtual void page_process_ended(const std::string& label, const std::string& reason) = 0;
};

// The web engine's name for why a page's process ended: "Crashed",
// "ExceededMemoryLimit", "TerminatedByApi", or "__Unknown(<code>)".
std::string termination_reason_name(int reason);

class Window {
public:
    Window(WindowHost& host, WindowOptions options);
    ~Window();

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return options_.label; }
    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    void show();
    void hide();
    // Moves and sizes the window in logical pixels.
    void move(int x, int y);
    void resize(int width, int height);
    // Pointer events reach only `rects`; with `visible_too` the window is also
    // drawn only there (one pixel when `rects` is empty).
    void set_input_shape(std::span<const ShapeRect> rects, bool visible_too = false);
    void present(guint32 timestamp = GDK_CURRENT_TIME);
    bool visible() const;
    // Asks to close, as the window's close control does: the host may keep it open.
    void request_close();
    // The colour the window and its web view show until the page paints.
    void set_background_color(const GdkRGBA& colour);

    // Destroys the toplevel but keeps the web view, and so its page as loaded,
    // out of any window until `open_toplevel`. Until then the window has no
    // toplevel: only the framework holds it, and nothing reaches it.
    void close_toplevel();
    // A new toplevel made from `options` (its label and page are ignored)
    // with the kept web view in it; the page loads nothing.
    void open_toplevel(WindowOptions options);

    // Loads one of our pages ("index.html", "settings?tab=1").
    void load_page(std::string_view path);
    // Loads any address that native code chose; pages cannot navigate there themselves.
    void load_uri_from_native(std::string uri);
    // The address the web view shows, as the web view reports it.
    std::string uri() const;
    // Hands the page's bridge one event; `payload` is JSON text.
    void dispatch_event(const std::string& name, const std::string& payload);
    void reload();

private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

    bool navigation_allowed(WebKitNavigationAction* action);
    // The GtkWindow of `options_` around the view.
    void build_toplevel();

    WindowHost& host_;
    WindowOptions options_;
    WebKitUserContentManager* content_ = nullptr;   // owned
    GtkWindow* window_ = nullptr;                   // owned (one reference); null between toplevels
    WebKitWebView* view_ = nullptr;                 // owned by window_, or by us between toplevels
    std::optional<std::string> native_target_;      // the next navigation native code asked for
    ov::Owned<GtkCssProvider, g_object_unref> background_{}; // the window's own background colour
    SignalConnection delete_signal_, policy_signal_, load_signal_, message_signal_, terminated_signal_;
    IdleCall first_load_; // the page's first load, with `load_later`; any other load calls it off
};

} // namespace ov::webview
