#pragma once

// The indicator window on GTK: one `indicator` window of the web-view
// framework, built hidden, transparent and unfocused. Its calls come from the
// indicator thread and do their work on the main thread.

#include "app/indicator/handle.hpp"
#include "app/indicator/surface.hpp"
#include "app/indicator/window_identity.hpp"
#include "webview/framework.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace ov::app::indicator {

inline constexpr const char* kIndicatorLabel = "indicator";
inline constexpr const char* kIndicatorPage = "recording-indicator-canvas.html";
// The window whose web process the indicator's page shares when it is open.
inline constexpr const char* kMainLabel = "main";

// The window's creation settings for the session, at `logical` (logical pixels).
ov::webview::WindowOptions indicator_window_options(const PlatformFacts& facts, const Rect& logical);

class GtkIndicatorSurface final : public IndicatorSurface, public std::enable_shared_from_this<GtkIndicatorSurface> {
public:
    using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

    GtkIndicatorSurface(ov::webview::Framework& framework, PlatformFacts facts, Emit emit);

    // Where the page's load and process news go, each with the load
    // generation of its own window; set once the thread runs.
    void connect(std::weak_ptr<IndicatorHandle> handle) { handle_ = std::move(handle); }

    std::optional<WindowPage> create(std::uint64_t load_generation, const Rect& logical) override;
    bool wait_closed(std::chrono::milliseconds limit) override;
    void show_transparent() override;
    void reveal() override;
    void make_transparent() override;
    void hide() override;
    void close() override;
    void close_keeping_page() override;
    void make_unfocusable() override;
    void keep_above() override;
    std::optional<std::int64_t> read_text_scale_dpi() override;
    std::optional<PhysicalMonitor> pick_monitor(std::optional<Point> at) override;
    void move(const Rect& logical) override;
    void apply_shape(const std::vector<PixelRect>& rects) override;
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

private:
    // Destroys the window from the main thread, keeping its page or not.
    void post_close(bool keep_page);
    // Runs `fn` on the main thread with the window, while both still exist.
    void post_to_window(std::function<void(ov::webview::Window&)> fn);
    template <class R, class F>
    std::optional<R> on_main_within(F fn, std::chrono::milliseconds limit);
    // Main thread: what the toolkit's options do not cover, and the window's signals.
    void configure_native(ov::webview::Window& window, std::uint64_t load_generation,
                          ov::core::async::BlockingChannel<bool>::Sender closed);

    enum class Creation { Waiting, Running, Done, GivenUp };

    ov::webview::Framework& framework_;
    const PlatformFacts facts_;
    const Emit emit_;
    std::weak_ptr<IndicatorHandle> handle_;
    // The destruction notice of the window built last.
    std::optional<ov::core::async::BlockingChannel<bool>::Receiver> closed_;
};

} // namespace ov::app::indicator
