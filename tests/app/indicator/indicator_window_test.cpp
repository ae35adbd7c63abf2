// The real indicator window under Xvfb: the GTK surface, the indicator thread
// and the real indicator page, read back through the X server.

#include "app/commands/indicator.hpp"
#include "app/indicator/handle.hpp"
#include "app/indicator/operations.hpp"
#include "app/indicator/window.hpp"
#include "app/indicator/window_control.hpp"
#include "core/async/runtime.hpp"
#include "core/base/owned.hpp"
#include "core/log/log.hpp"
#include "ov_ui_pages.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/web_processes.hpp"
#include "tests/webview/page_fixture.hpp"
#include "webview/main_thread.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ov::app::indicator {
namespace {

using namespace std::chrono_literals;
using ov::webview::test::pump_until;
using Connection = ov::Owned<xcb_connection_t, xcb_disconnect>;
// Replies and events from xcb are malloc'd blocks that the caller has to release with free, so
// this alias gives each one an owner. An empty Reply stands for a request that failed.
template <class T>
using Reply = ov::Owned<T, std::free>;

// The test's own connection to the X server, as another client sees the indicator.
class XClient {
public:
    // xcb_connect returns an object even when it fails, so the error has to be asked for
    // separately. A null display name means the DISPLAY variable decides, which is how the test
    // reaches the Xvfb server. If the constructor throws, conn_ is already built and disconnects
    // itself.
    XClient() : conn_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(conn_.get()))
            throw std::runtime_error("no X server for the test");
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_.get())).data;
    }
    xcb_connection_t* conn() const { return conn_.get(); }
    xcb_window_t root() const { return screen_->root; }

    // The second argument 0 of the request creates the atom when the server doesn't know it yet,
    // so XCB_ATOM_NONE comes back only when the request itself failed.
    xcb_atom_t atom(const std::string& name) const
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            conn(), xcb_intern_atom(conn(), 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    std::string atom_name(xcb_atom_t atom) const
    {
        Reply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(conn(), xcb_get_atom_name(conn(), atom), nullptr));
        // The name in the reply has no terminating zero, so its length must be passed along.
        return reply ? std::string(xcb_get_atom_name_name(reply.get()),
                                   static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())))
                     : "";
    }
    // Reads a property made of 32-bit values. A property that isn't set is answered with format 0
    // and gives nullopt. One that exists with 32-bit values but has another type than asked for
    // gives an empty vector, so callers have to check both cases before they take an element.
    std::optional<std::vector<std::uint32_t>> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        // The limit of 64 counts 4-byte units, so up to 64 values are fetched. Passing nullptr for
        // the error makes xcb discard it and return a null reply, as the other requests here do
        // too.
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(conn(), xcb_get_property(conn(), 0, window, name, type, 0, 64), nullptr));
        if (!reply || reply->format != 32)
            return std::nullopt;
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        // The length helper counts bytes, not values: two atoms give 8 bytes, and 8 / 4 = 2
        // entries.
        return std::vector<std::uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
    }

    // The top-level window titled "Recording Indicator".
    std::optional<xcb_window_t> indicator() const
    {
        // Searches the direct children of the root, so a window that a window manager had put into
        // a frame would not be found. The result is a snapshot: tests ask again whenever the
        // window may have been closed or replaced.
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(conn(), xcb_query_tree(conn(), root()), nullptr));
        if (!tree)
            return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(
                conn(), xcb_get_property(conn(), 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                nullptr));
            // A child can vanish between the tree query and this request; its reply is then null
            // and the search goes on. The title must match in full, and any property type is
            // accepted because a title can be stored as STRING or as UTF8_STRING.
            if (name &&
                std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(name.get()))) == kIndicatorTitle)
                return children[i];
        }
        return std::nullopt;
    }
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_window_t window) const
    {
        return Reply<xcb_get_window_attributes_reply_t>(
            xcb_get_window_attributes_reply(conn(), xcb_get_window_attributes(conn(), window), nullptr));
    }
    bool viewable(xcb_window_t window) const
    {
        auto a = attributes(window);
        // VIEWABLE also requires every ancestor to be mapped. A window that no longer exists has
        // no attributes and counts as not viewable.
        return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    }
    bool opaque(xcb_window_t window) const
    {
        const auto opacity = property(window, atom("_NET_WM_WINDOW_OPACITY"), XCB_ATOM_CARDINAL);
        // A window without the opacity property is drawn fully opaque, so a missing or empty value
        // counts as opaque. Otherwise only the largest 32-bit value does; anything lower is at
        // least partly transparent.
        return !opacity || opacity->empty() || opacity->front() == 0xffffffffu;
    }
    std::optional<xcb_rectangle_t> geometry(xcb_window_t window) const
    {
        Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(conn(), xcb_get_geometry(conn(), window), nullptr));
        if (!g)
            return std::nullopt;
        // The position is relative to the parent. For the indicator, found as a child of the root,
        // these are therefore root coordinates and can be added to page coordinates to aim a
        // click.
        return xcb_rectangle_t{g->x, g->y, g->width, g->height};
    }
    std::vector<std::vector<int>> input_shape(xcb_window_t window) const { return shape(window, XCB_SHAPE_SK_INPUT); }
    // Lists the rectangles of the shape as {x, y, width, height}, relative to the window's own
    // corner. For a window whose shape was never set, the server answers with its whole rectangle,
    // so an empty list means a shape that lets nothing through.
    std::vector<std::vector<int>> shape(xcb_window_t window, xcb_shape_kind_t kind) const
    {
        Reply<xcb_shape_get_rectangles_reply_t> reply(
            xcb_shape_get_rectangles_reply(conn(), xcb_shape_get_rectangles(conn(), window, kind), nullptr));
        std::vector<std::vector<int>> rects;
        if (!reply)
            return rects;
        const auto* r = xcb_shape_get_rectangles_rectangles(reply.get());
        for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply.get()); ++i)
            rects.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
        return rects;
    }
    xcb_window_t focus() const
    {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(conn(), xcb_get_input_focus(conn()), nullptr));
        return reply ? reply->focus : xcb_window_t{XCB_WINDOW_NONE};
    }
    // A full-screen window of another application that has the keyboard focus and counts its clicks.
    xcb_window_t focused_client()
    {
        const xcb_window_t window = xcb_generate_id(conn());
        // The values must follow the order of the mask bits, lowest first: the background pixel
        // comes before the event mask. Swapping them would set the wrong attributes.
        const std::uint32_t values[] = {screen_->white_pixel, XCB_EVENT_MASK_BUTTON_PRESS};
        xcb_create_window(conn(), XCB_COPY_FROM_PARENT, window, root(), 0, 0, 1920, 1080, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        xcb_map_window(conn(), window);
        xcb_flush(conn());
        // The X server refuses to give the focus to a window that isn't viewable, so the mapping
        // has to be complete before the focus is set. The main loop runs meanwhile.
        if (!pump_until([&] { return viewable(window); }, 10s))
            throw std::runtime_error("the client window was not mapped");
        xcb_set_input_focus(conn(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(conn());
        return window;
    }
    // Moves the real pointer and presses the left button through the XTEST extension, so the
    // server itself chooses the receiving window from stacking and input shapes. That makes it a
    // true test of clicks passing through. The call returns after the flush without waiting for
    // delivery, so callers wait for the effect.
    void click(int x, int y)
    {
        xcb_test_fake_input(conn(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        xcb_test_fake_input(conn(), XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(conn(), XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_flush(conn());
    }
    void move_pointer(int x, int y)
    {
        xcb_test_fake_input(conn(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y), 0);
        xcb_flush(conn());
    }
    // The button presses the client received since the last call.
    int presses()
    {
        int count = 0;
        // Takes every waiting event without blocking and drops those of other kinds. The top bit
        // of the type marks events sent by another client and is masked off first, so 0x84 and
        // 0x04 both count as a press.
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(conn())})
            if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS)
                ++count;
        return count;
    }

private:
    Connection conn_;
    // Points into the setup data held by conn_, so it is valid as long as the connection and must
    // not be freed.
    xcb_screen_t* screen_ = nullptr;
};

// The GTK surface as the indicator drives it, telling the test which window
// generation it was asked for last.
class WatchedSurface final : public IndicatorSurface {
public:
    explicit WatchedSurface(std::shared_ptr<GtkIndicatorSurface> surface) : surface_(std::move(surface)) {}

    std::optional<WindowPage> create(std::uint64_t load_generation, const Rect& logical) override
    {
        // Noted before the call is passed on, because create waits for the main thread. A test
        // that keeps the main loop busy can thus see that the next window was asked for while the
        // request is still pending.
        asked = load_generation;
        return surface_->create(load_generation, logical);
    }
    bool wait_closed(std::chrono::milliseconds limit) override { return surface_->wait_closed(limit); }
    void show_transparent() override { surface_->show_transparent(); }
    void reveal() override { surface_->reveal(); }
    void make_transparent() override { surface_->make_transparent(); }
    void hide() override { surface_->hide(); }
    void close() override { surface_->close(); }
    void close_keeping_page() override { surface_->close_keeping_page(); }
    void make_unfocusable() override { surface_->make_unfocusable(); }
    void keep_above() override { surface_->keep_above(); }
    std::optional<std::int64_t> read_text_scale_dpi() override { return surface_->read_text_scale_dpi(); }
    std::optional<PhysicalMonitor> pick_monitor(std::optional<Point> at) override { return surface_->pick_monitor(at); }
    void move(const Rect& logical) override { surface_->move(logical); }
    void apply_shape(const std::vector<PixelRect>& rects) override { surface_->apply_shape(rects); }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override
    {
        surface_->emit(event, payload);
    }

    // Written on the indicator thread and read by the test thread, hence atomic. It is 0 until the
    // first window is asked for.
    std::atomic<std::uint64_t> asked{0};

private:
    std::shared_ptr<GtkIndicatorSurface> surface_;
};

// Joins three threads of work: the test thread runs the GTK main loop, the indicator runs on its
// own thread, and the page's commands come in on pool threads. A test posts work to the indicator,
// then polls with pump_until, which keeps the main loop turning. It can look at the X server
// through x, at the page through fixture.js, and at the indicator's own state through ask.
class IndicatorOnX11 : public ::testing::Test {
protected:
    // Starts an indicator with default facts. A test that needs other facts calls start again,
    // which ends this one first.
    void SetUp() override { start({}); }
    void TearDown() override
    {
        {
            // This lock sits in its own block so that it is released before the main loop runs
            // below, when commands of the page may still arrive and need the same mutex.
            std::lock_guard lock(mutex);
            on_command = nullptr; // it may reach into the test
        }
        std::lock_guard lock(handle_mutex);
        handle.reset(); // joins the indicator thread first
        // The predicate is never true, so this runs the main loop for the whole 50 ms and lets
        // work already queued for it finish. Tests use the same form wherever they need a plain
        // pause.
        pump_until([] { return false; }, 50ms);
    }

    // With `watch`, the indicator drives the surface through `watched`.
    void start(PlatformFacts facts, bool watch = false)
    {
        std::lock_guard lock(handle_mutex);
        // The previous indicator has to end before its surface is replaced. Holding handle_mutex
        // keeps a command of the page from posting to it halfway through.
        handle.reset();
        auto& framework = fixture.framework();
        // Every event on its way to the page passes through this callback, which records it and
        // then forwards it. The names of all events are kept, but payloads only for visual-state.
        // The lock ends before the emit, so a command the page sends in answer doesn't have to
        // wait for it.
        surface = std::make_shared<GtkIndicatorSurface>(
            framework, facts,
            [seen = seen_, &framework](std::string_view event, const nlohmann::ordered_json& payload) {
                {
                    std::lock_guard lock(seen->mutex);
                    seen->events.emplace_back(event);
                    if (event == "visual-state")
                        seen->states.push_back(payload);
                }
                (void)framework.emit(kIndicatorLabel, event, payload);
            });
        watched = watch ? std::make_shared<WatchedSurface>(surface) : nullptr;
        // The indicator gets the wrapper when one was asked for, and the GTK surface itself
        // otherwise. Its wall clock stands still at 1000 ms, whereas begin passes the real time as
        // the start of a session.
        handle = IndicatorHandle::start({.facts = facts,
                                         .surface = watched ? std::shared_ptr<IndicatorSurface>(watched) : surface,
                                         .scheduler = recording::runtime_scheduler(runtime),
                                         .wall_clock_ms = [] { return 1000.0; },
                                         .callbacks = {}});
        // Surface and indicator need each other. The indicator takes the surface when it starts,
        // so the link back can be made only now that the handle exists.
        surface->connect(handle);
        // The page's reports go to whichever indicator the test runs now.
        const app::commands::IndicatorCommandContext context{.post = [seen = seen_](IndicatorTask task) {
            // The handle is looked up at each post instead of being captured, so commands
            // registered by the first start reach the indicator of a later one. After teardown it
            // is null and the task is dropped.
            std::lock_guard lock(seen->handle_mutex);
            if (seen->handle)
                seen->handle->post(std::move(task));
        }};
        using Command = app::commands::IndicatorCommandResult (*)(const app::commands::IndicatorCommandContext&,
                                                                  const nlohmann::ordered_json&);
        // Every command the page sends is kept in order; those of the window run for real,
        // the ones that reach the recording road only answer.
        const std::pair<const char*, Command> commands[] = {
            {"indicator_ready", app::commands::indicator_ready},
            {"visual_state_painted", app::commands::visual_state_painted},
            {"indicator_resize_painted", app::commands::indicator_resize_painted},
            {"set_interactive_regions", app::commands::set_interactive_regions},
            {"dismiss_magic_format", app::commands::dismiss_magic_format},
            {"cancel_recording", nullptr},
            {"always_type_in_app", nullptr},
            {"set_magic_format_diff_expanded_default", nullptr},
            {"language_confirm_select", nullptr},
            {"language_confirm_dismiss", nullptr},
            {"dictionary_suggestion_accept", nullptr},
            {"dictionary_suggestion_dismiss", nullptr},
        };
        // A test that calls start itself runs this loop a second time, after SetUp. The names are
        // taken by then and the first handlers stay. They still work because what they capture is
        // the shared record, not anything belonging to one start.
        for (const auto& [name, command] : commands)
            if (!framework.commands().contains(name))
                framework.commands().add_sync(
                    name,
                    [seen = seen_, name = std::string(name), command,
                     context](const ov::webview::CommandRequest& request) -> app::commands::IndicatorCommandResult {
                        std::function<void()> then;
                        {
                            // The hook is copied under the lock and called after it is released,
                            // since it emits events and could otherwise block other handlers that
                            // need the mutex. The command is also recorded before it runs, so a
                            // test may see it in sent before it has had an effect on the window.
                            std::lock_guard lock(seen->mutex);
                            seen->sent.emplace_back(name, request.args);
                            if (name == seen->on_command_name)
                                then = seen->on_command;
                        }
                        if (then)
                            then();
                        // Commands listed with nullptr answer with JSON null and do nothing else.
                        // Their tests look only at what the page sent.
                        return command ? command(context, request.args) : nlohmann::ordered_json();
                    });
    }

    // Posts the start of a session and returns at once, so the caller has to wait for the page or
    // the window to show it. The arguments are captured by value because the task runs later on
    // another thread.
    void begin(const std::string& session)
    {
        const double now = static_cast<double>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        handle->post([session, now](IndicatorState& s) { begin_indicator_session(s, session, now); });
    }
    // Asks the indicator thread while the main loop runs, as its window work needs.
    template <class T, class F>
    std::optional<T> ask(F fn)
    {
        // Owned jointly by the task and the caller. If the wait below times out, the task may
        // still run afterwards and writes into this object instead of a stack frame that is gone.
        struct Answer {
            std::mutex mutex;
            std::optional<T> value;
        };
        auto answer = std::make_shared<Answer>();
        handle->post([answer, fn = std::move(fn)](IndicatorState& s) {
            std::lock_guard lock(answer->mutex);
            answer->value = fn(s);
        });
        // A plain blocking wait would not do here: the indicator thread may itself be waiting for
        // window work on this main loop. On a timeout the result is nullopt, which is why tests
        // compare it with an optional.
        pump_until([&] {
            std::lock_guard lock(answer->mutex);
            return answer->value.has_value();
        });
        std::lock_guard lock(answer->mutex);
        return answer->value;
    }
    // Looked up anew on each call, because a closed or replaced window leaves an earlier pointer
    // stale. It is null while there is no window.
    ov::webview::Window* window() { return fixture.framework().find_window(kIndicatorLabel); }
    // The kind the page shows, as its pill says.
    std::string page_state()
    {
        auto* w = window();
        if (!w)
            return "";
        // The script gives null until the pill exists. That case and a missing window both become
        // an empty string, so callers can poll from the very start without checking for a window
        // first.
        const auto text = fixture.js(w, "const p = document.getElementById('recordingIndicator');"
                                        "return p ? p.getAttribute('data-state') : null;");
        return text.is_string() ? text.get<std::string>() : "";
    }
    // The arguments of each command of that name the page sent, in order.
    std::vector<nlohmann::json> sent_args(const std::string& name)
    {
        // Copies the matches out under the lock, since pool threads may append at the same moment.
        // Objects in nlohmann::json are sorted by key, so tests can compare arguments without
        // regard to the order in which the page wrote them.
        std::lock_guard lock(mutex);
        std::vector<nlohmann::json> found;
        for (const auto& [command, args] : sent)
            if (command == name)
                found.push_back(args);
        return found;
    }
    // True once some acknowledgement names exactly this session and nothing else. It doesn't tell
    // which state was painted, so tests that go through several states of one session count
    // acknowledgements instead.
    bool painted(const std::string& session)
    {
        const auto acks = sent_args("visual_state_painted");
        return std::ranges::find(acks, nlohmann::json{{"sessionId", session}}) != acks.end();
    }
    // The ids of the page's last region report.
    std::vector<std::string> last_region_ids()
    {
        const auto reports = sent_args("set_interactive_regions");
        std::vector<std::string> ids;
        // A report replaces the one before it, so only the last one counts. An empty result means
        // either that no report has come yet or that the last one listed no regions.
        if (!reports.empty())
            for (const auto& region : reports.back()["regions"])
                ids.push_back(region["id"]);
        return ids;
    }
    std::optional<nlohmann::json> last_region(const std::string& id)
    {
        const auto reports = sent_args("set_interactive_regions");
        if (!reports.empty())
            for (const auto& region : reports.back()["regions"])
                if (region["id"] == id)
                    return region;
        return std::nullopt;
    }
    // The root position of the middle of region `id` once a click there lands on the control
    // `selector`. A card still growing reports its controls where they pass, so the page's last
    // report must match the control's box as laid out now, unchanged for a moment along with the
    // window's geometry, and the window's input shape must hold the point or the click passes through.
    std::optional<std::pair<int, int>> settled_click_point(const std::string& id, const std::string& selector)
    {
        // Dumping the selector as JSON turns it into a quoted script string, so the quotes inside
        // a selector such as [data-lang="de"] are escaped. If the element is missing the script
        // gives null, which never equals a reported box, and the wait goes on.
        const auto box_script = "const b = document.querySelector(" + nlohmann::json(selector).dump() +
                                ")?.getBoundingClientRect();"
                                "return b ? [Math.round(b.left), Math.round(b.top), Math.round(b.width), "
                                "Math.round(b.height)] : null;";
        std::optional<std::pair<int, int>> point;
        nlohmann::json previous;
        auto unchanged_since = std::chrono::steady_clock::now();
        pump_until([&] {
            const auto region = last_region(id);
            const auto indicator = x.indicator();
            const auto placed = indicator ? x.geometry(*indicator) : std::nullopt;
            if (!region || !placed)
                return false;
            // The box within the page and the place of the window are kept together, so a change
            // in either one restarts the 150 ms. Either alone would move the point on the screen.
            const nlohmann::json layout = {fixture.js(window(), box_script),
                                           {placed->x, placed->y, placed->width, placed->height}};
            // On the first pass previous is still null and differs from any layout, so the quiet
            // period begins at the first measurement and not when the method was entered.
            if (layout != previous) {
                previous = layout;
                unchanged_since = std::chrono::steady_clock::now();
                return false;
            }
            const nlohmann::json reported = {(*region)["x"], (*region)["y"], (*region)["width"], (*region)["height"]};
            // Both conditions are needed. A report can match a box that is only passing through,
            // and a box can be at rest while the report for it is still on its way.
            if (layout[0] != reported || std::chrono::steady_clock::now() - unchanged_since < 150ms)
                return false;
            // For example, a region of {100, 40, 28, 28} has its middle at 100 + 14 = 114 and 40 +
            // 14 = 54. In a window at (790, 872) the click then goes to (904, 926).
            const int cx = reported[0].get<int>() + reported[2].get<int>() / 2;
            const int cy = reported[1].get<int>() + reported[3].get<int>() / 2;
            const auto inside = [&](const std::vector<int>& r) {
                // The right and bottom edges lie outside: a rectangle starting at x = 100 with
                // width 28 covers 100 to 127.
                return cx >= r[0] && cx < r[0] + r[2] && cy >= r[1] && cy < r[1] + r[3];
            };
            // The report is recorded before the indicator thread gets to apply it as a shape, so
            // the two can differ for a while. A click in that time would go to the window below.
            if (!std::ranges::any_of(x.input_shape(*indicator), inside))
                return false;
            point = {placed->x + cx, placed->y + cy};
            return true;
        });
        return point;
    }
    // Sends straight to the page, past the indicator, so the event isn't recorded in events or
    // states. A failed assertion here ends this helper only; the calling test goes on with the
    // failure noted.
    void emit(const std::string& event, const nlohmann::json& payload)
    {
        ASSERT_TRUE(fixture.framework().emit(kIndicatorLabel, event, payload));
    }
    bool shown_and_opaque()
    {
        const auto id = x.indicator();
        // A window can be mapped and still transparent, because the surface shows it first and
        // reveals it in a separate step. Being viewable alone would therefore be true too early.
        return id && x.viewable(*id) && x.opaque(*id);
    }
    bool has_event(const std::string& name)
    {
        std::lock_guard lock(mutex);
        return std::ranges::find(events, name) != events.end();
    }

    // What the page and the window sent. The page's commands arrive on the pool's threads and
    // may still come while the test is taken down, so their handlers share this, not the test.
    struct Seen {
        // Guards the records and the hook, while handle_mutex guards the handle alone. They must
        // stay separate: the indicator is ended with handle_mutex held, and its thread may still
        // need this mutex to record an event before it can be joined.
        std::mutex mutex;
        std::vector<std::string> events;
        std::vector<nlohmann::ordered_json> states;
        std::vector<std::pair<std::string, nlohmann::json>> sent;
        // Runs on the pool's thread when the page sends the command named.
        std::string on_command_name;
        std::function<void()> on_command;
        std::mutex handle_mutex;
        std::shared_ptr<IndicatorHandle> handle;
    };
    // Declared ahead of the references further down, which bind into it when the fixture is built.
    // Handlers hold their own shared pointers to it, so it can outlive the fixture.
    const std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();

    // Declared before the surfaces and so destroyed after them, because the GTK surface was given
    // a reference to this fixture's framework. The grant lets the page under the indicator's label
    // listen for the events sent to it.
    ov::webview::test::PageFixture fixture{
        ov::webview::PageAccessRules{}.grant("plugin:event|listen", {kIndicatorLabel}), &ov::ui::pages()};
    ov::core::async::Runtime runtime;
    XClient x;
    std::shared_ptr<GtkIndicatorSurface> surface;
    std::shared_ptr<WatchedSurface> watched;
    std::shared_ptr<IndicatorHandle>& handle = seen_->handle;
    std::mutex& mutex = seen_->mutex;
    std::vector<std::string>& events = seen_->events;
    std::vector<nlohmann::ordered_json>& states = seen_->states;
    std::vector<std::pair<std::string, nlohmann::json>>& sent = seen_->sent;
    std::string& on_command_name = seen_->on_command_name;
    std::function<void()>& on_command = seen_->on_command;
    std::mutex& handle_mutex = seen_->handle_mutex;
};

TEST_F(IndicatorOnX11, TheWindowIsAHiddenUnfocusableNotificationThatTheWindowManagerLeavesAlone)
{
    start({.override_redirect = true});
    // Asks for a window without starting a session, so nothing makes it visible and the hidden
    // state can be examined.
    handle->post([](IndicatorState& s) { ensure_indicator_window(s); });
    std::optional<xcb_window_t> id;
    ASSERT_TRUE(pump_until([&] { return (id = x.indicator()).has_value(); }));
    EXPECT_FALSE(x.viewable(*id)) << "built hidden";
    EXPECT_TRUE(x.attributes(*id)->override_redirect);
    std::vector<std::string> types;
    for (const auto atom :
         x.property(*id, x.atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM).value_or(std::vector<std::uint32_t>{}))
        types.push_back(x.atom_name(atom));
    // The order is part of the check, since a window manager takes the first type in the list that
    // it knows.
    EXPECT_EQ(types, (std::vector<std::string>{"_KDE_NET_WM_WINDOW_TYPE_CRITICAL_NOTIFICATION",
                                               "_NET_WM_WINDOW_TYPE_NOTIFICATION"}));
    // The window exists before its page has loaded, so the page's path and its complete state are
    // awaited before anything in it is read.
    ASSERT_TRUE(pump_until([&] {
        return window() && fixture.js(window(), "return location.pathname.endsWith('/recording-indicator-canvas.html')"
                                                " && document.readyState === 'complete';") == true;
    }));
    EXPECT_EQ(fixture.js(window(), "return window.__ovX11Indicator === true;"), true);
    EXPECT_EQ(x.input_shape(*id), std::vector<std::vector<int>>{}) << "nothing is clickable before the page says so";
}

TEST_F(IndicatorOnX11, ARecordingShowsWithoutTakingTheFocusAndOnlyThePillTakesClicks)
{
    const xcb_window_t client = x.focused_client();
    ASSERT_EQ(x.focus(), client);
    begin("indicator-session-1");
    // Three separate views have to agree: the server shows the window opaque, the page holds the
    // recording state, and the page has confirmed a painted frame for this session.
    ASSERT_TRUE(pump_until(
        [&] { return shown_and_opaque() && page_state() == "recording" && painted("indicator-session-1"); }));
    const xcb_window_t id = *x.indicator();
    const auto placed = x.geometry(id);
    ASSERT_TRUE(placed);
    // The window is centred on a screen 1920 wide: (1920 - 340) / 2 = 790. Its lower edge is at
    // 872 + 120 = 992, which leaves 88 pixels below it on a screen 1080 high.
    EXPECT_EQ(placed->x, 790);
    EXPECT_EQ(placed->y, 872);
    EXPECT_EQ(placed->width, 340);
    EXPECT_EQ(placed->height, 120);

    // The input shape becomes the pill the page reported; the pill is read again on each check,
    // since a late font may still change its box.
    nlohmann::json pill;
    std::vector<std::vector<int>> shape;
    ASSERT_TRUE(pump_until([&] {
        pill = fixture.js(window(), "const b = document.getElementById('recordingIndicator').getBoundingClientRect();"
                                    "return [Math.round(b.left), Math.round(b.top), Math.round(b.width),"
                                    " Math.round(b.height)];");
        shape = x.input_shape(id);
        return shape == std::vector<std::vector<int>>{pill.get<std::vector<int>>()};
    })) << "pill "
        << pill.dump() << ", input shape " << nlohmann::json(shape).dump();
    const std::vector<std::vector<int>> expected{pill.get<std::vector<int>>()};
    EXPECT_EQ(x.focus(), client) << "the indicator took the keyboard focus";
    // WM_HINTS tells window managers the same: the input flag is set and says no.
    const auto hints = x.property(id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS);
    ASSERT_TRUE(hints && hints->size() >= 2);
    // The first word of WM_HINTS holds the flags, and bit 0 says that the input field is valid.
    // The second word is that field; without the bit its 0 would mean nothing.
    EXPECT_TRUE((*hints)[0] & 1u);
    EXPECT_EQ((*hints)[1], 0u);

    // Throws away presses from earlier, so the counts below start from zero.
    x.presses();
    // Ten pixels under the pill but, as the next check makes sure, still within the window. A
    // point outside the window would reach the client anyway and prove nothing about the shape.
    const int below_pill_y = placed->y + expected[0][1] + expected[0][3] + 10;
    ASSERT_LT(below_pill_y, placed->y + placed->height);
    x.click(placed->x + 20, below_pill_y);
    // Each call to presses empties the queue and so counts new presses only. The wait ends on the
    // first poll that finds exactly one.
    EXPECT_TRUE(pump_until([&] { return x.presses() == 1; })) << "a click beside the pill reaches the window below";
    x.click(placed->x + expected[0][0] + 5, placed->y + expected[0][1] + 5);
    // The next click outside again shows the one on the pill was not counted.
    x.click(placed->x + 20, below_pill_y);
    EXPECT_TRUE(pump_until([&] { return x.presses() == 1; }));
    EXPECT_EQ(x.focus(), client);

    // The pointer leaving the pill tells the page.
    x.move_pointer(placed->x + expected[0][0] + 5, placed->y + expected[0][1] + 5);
    // Gives the page time to notice that the pointer is on the pill before it leaves again; there
    // has to be an entering for a leaving to be told.
    pump_until([] { return false; }, 100ms);
    x.move_pointer(10, 10);
    EXPECT_TRUE(pump_until([&] { return has_event("pointer-left"); }));
}

TEST_F(IndicatorOnX11, AKilledWebProcessIsRecoveredAndTheNextStateStillShows)
{
    ov::log::Capture log;
    begin("indicator-session-1");
    ASSERT_TRUE(pump_until([&] { return shown_and_opaque() && painted("indicator-session-1"); }));
    const auto processes = ov::test::own_web_processes();
    // Exactly one web process must belong to the test, or the kill below might hit a process other
    // than the indicator's page.
    ASSERT_EQ(processes.size(), 1u);
    ASSERT_EQ(kill(processes.front(), SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] { return log.contains(ov::log::Level::Warn, "Indicator page stopped (Crashed)"); }));
    EXPECT_TRUE(pump_until([&] { return !x.indicator(); })) << "the dead page's window is closed";

    begin("indicator-session-2");
    EXPECT_TRUE(pump_until(
        [&] { return shown_and_opaque() && page_state() == "recording" && painted("indicator-session-2"); }));
    // The first window has load generation 1, so 2 shows that the crash led to exactly one new
    // window and not to several attempts.
    EXPECT_EQ(ask<std::uint64_t>([](IndicatorState& s) { return s.load_generation; }), std::optional<std::uint64_t>(2));
}

TEST_F(IndicatorOnX11, AWindowWhoseCreationWasGivenUpNeverAppearsAndTheNextOneShows)
{
    ov::log::Capture log;
    // Nothing runs the main loop while the indicator waits to create its window.
    begin("indicator-session-1");
    // Uses wait_until and not pump_until on purpose: the latter would run the main loop, the
    // window would be created in time, and the error would never be logged.
    ASSERT_TRUE(ov::test::wait_until(
        [&] { return log.contains(ov::log::Level::Error, "Indicator window could not be created [E-WIN-05]"); }, 60s));
    // Now the main thread gets to the late creation.
    pump_until([] { return false; }, 500ms);
    // The request to create the window was still queued for the main thread when the indicator
    // gave up. The pause above let it run, so this checks that a late request makes nothing.
    EXPECT_FALSE(x.indicator()) << "a window the indicator gave up on was made after all";

    begin("indicator-session-2");
    EXPECT_TRUE(pump_until([&] { return shown_and_opaque() && painted("indicator-session-2"); }));
}

TEST_F(IndicatorOnX11, TheNewsOfAWindowBeingReplacedLeavesTheNextWindowAlone)
{
    ov::log::Capture log;
    // Starts over with the watching wrapper, since this test has to know when the second window is
    // asked for while the main loop stands still.
    start({}, true);
    begin("indicator-session-1");
    ASSERT_TRUE(pump_until([&] { return shown_and_opaque() && painted("indicator-session-1"); }));
    ASSERT_EQ(watched->asked, 1u);

    // The indicator replaces its window while the main loop is busy: the old
    // window is still there when the indicator has asked for the next one.
    handle->post([](IndicatorState& s) {
        close_indicator_window(s);
        forget_window(s);
        ensure_indicator_window(s);
    });
    ASSERT_TRUE(ov::test::wait_until([&] { return watched->asked == 2u; }, 60s));
    // The main loop hasn't run since the replacement was posted, so the lookup still finds the old
    // window. The two signals are then emitted by hand on its view and reach their handlers at
    // once, at the moment when the indicator already counts the next window as its own.
    WebKitWebView* old_view = window()->web_view();
    g_signal_emit_by_name(old_view, "load-changed", WEBKIT_LOAD_STARTED);
    g_signal_emit_by_name(old_view, "web-process-terminated", WEBKIT_WEB_PROCESS_CRASHED);

    ASSERT_TRUE(pump_until([&] { return ask<bool>([](IndicatorState& s) { return s.page_ready; }) == true; }))
        << "the next window's page never became ready";
    // Giving 0 when there is no window keeps a closed window from passing as generation 2, as the
    // number alone might still be 2.
    EXPECT_EQ(ask<std::uint64_t>([](IndicatorState& s) { return s.has_window() ? s.load_generation : 0; }),
              std::optional<std::uint64_t>(2))
        << "the old window's crash closed the next one";
    EXPECT_FALSE(log.contains(ov::log::Level::Warn, "Indicator page stopped (Crashed)"));
    begin("indicator-session-2");
    EXPECT_TRUE(pump_until([&] { return shown_and_opaque() && painted("indicator-session-2"); }));
}

TEST_F(IndicatorOnX11, AShowOrAHideThatFindsNoWindowIsLogged)
{
    ov::log::Capture log;
    surface->show_transparent();
    // The hide waits for an answer from the main thread. Called directly here it would block the
    // very loop that has to answer, so it runs on another thread while this one pumps.
    auto hidden = std::async(std::launch::async, [&] { surface->hide(); });
    ASSERT_TRUE(pump_until([&] { return hidden.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(
        pump_until([&] { return log.contains(ov::log::Level::Warn, "Indicator could not be shown [E-WIN-12]"); }));
    EXPECT_TRUE(log.contains(ov::log::Level::Warn, "Indicator could not be hidden [E-WIN-11]"));
    EXPECT_FALSE(log.contains(ov::log::Level::Warn, "[E-WIN-07]")) << "the hide was answered";
}

TEST_F(IndicatorOnX11, WorkForTheMainThreadAfterItsQueueClosedIsLoggedOnceAndACloseSaysSo)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // statement. A bare fork would copy only the calling thread, leaving the indicator and pool
    // threads missing and any locks they held locked for good.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The main queue is closed in the child only, so the tests that follow in this process still
    // have theirs. The child can't hand back its counts, so it reports them through its exit code.
    EXPECT_EXIT(
        {
            ov::log::Capture log;
            ov::webview::close_main_queue(); // the event loop has ended
            surface->reveal();
            surface->make_transparent();
            surface->close();
            std::size_t dropped = 0;
            std::size_t closes = 0;
            for (const auto& record : log.records()) {
                // Adds 1 for a matching record and 0 for others. Two updates are dropped above,
                // reveal and make_transparent, yet the count must be 1. The close is counted apart
                // under its own message.
                dropped += record.level == ov::log::Level::Warn &&
                           record.message == "Indicator update could not run [E-WIN-06]";
                closes += record.level == ov::log::Level::Warn &&
                          record.message == "Indicator window could not be closed [E-WIN-10]";
            }
            std::exit(dropped == 1 && closes == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(IndicatorOnX11, EachStateOfATakeIsPaintedAndAcknowledgedWithItsSession)
{
    const std::string session = "indicator-session-1";
    // A state is acknowledged once a frame has shown it; the next one waits for that, since a
    // state replaced before its frame is never painted, and so never acknowledged.
    const auto painted = [&](std::size_t count) {
        // Counts acknowledgements because all states here carry the same session, so the session
        // can't tell them apart. This lambda hides the fixture's method of the same name.
        return pump_until([&] { return sent_args("visual_state_painted").size() >= count; });
    };
    begin(session);
    ASSERT_TRUE(pump_until([&] { return page_state() == "recording"; }));
    ASSERT_TRUE(painted(1));
    handle->post([](IndicatorState& s) { set_indicator_thinking(s, true); });
    ASSERT_TRUE(pump_until([&] { return page_state() == "thinking"; }));
    ASSERT_TRUE(painted(2));
    handle->post([](IndicatorState& s) { set_indicator_thinking(s, false); });
    ASSERT_TRUE(pump_until([&] { return page_state() == "recording"; }));
    ASSERT_TRUE(painted(3));
    handle->post([session](IndicatorState& s) { show_processing_after_delay(s, session); });
    ASSERT_TRUE(pump_until([&] { return page_state() == "processing"; }));
    ASSERT_TRUE(painted(4));
    handle->post([session](IndicatorState& s) {
        show_formatted_result(s, session, {.original_text = "teh cat", .formatted_text = "The cat"});
    });
    ASSERT_TRUE(pump_until([&] { return page_state() == "magicFormatted"; }));
    ASSERT_TRUE(painted(5));
    // The change view is built from text alone: the old word struck, the new one marked, the rest plain.
    EXPECT_EQ(
        fixture.js(window(), "return [...document.getElementById('diffPopup').childNodes]"
                             ".map((n) => [n.nodeType === 3 ? 'text' : n.className, n.textContent]);"),
        nlohmann::json::array({nlohmann::json::array({"diff-removed", "teh"}),
                               nlohmann::json::array({"diff-added", "The"}), nlohmann::json::array({"text", " cat"})}));
    handle->post([session](IndicatorState& s) { post_processing_complete(s, session, std::nullopt); });
    ASSERT_TRUE(pump_until([&] { return page_state() == "hidden"; }));

    // One acknowledgement per state shown, in order, each naming the session its state carried. (The
    // hidden state's own one waits for frames, which a window put away does not draw.)
    std::vector<nlohmann::json> expected;
    std::vector<std::string> kinds;
    {
        std::lock_guard lock(mutex);
        for (const auto& state : states) {
            kinds.push_back(state["kind"]);
            if (state["kind"] != "hidden")
                expected.push_back({{"sessionId", state["sessionId"]}});
        }
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"recording", "thinking", "recording", "processing", "magicFormatted",
                                               "hidden"}));
    auto acks = sent_args("visual_state_painted");
    // Cuts off an acknowledgement of the hidden state if one did come: with five expected, six
    // become five. If there are too few, the list stays short and the comparison fails.
    acks.resize(std::min(acks.size(), expected.size()));
    EXPECT_EQ(acks, expected);
}

TEST_F(IndicatorOnX11, AThreeLanguageQuestionReportsItsRegionsInHitTestOrder)
{
    const std::string session = "indicator-session-1";
    begin(session);
    ASSERT_TRUE(pump_until([&] { return page_state() == "recording"; }));
    handle->post([session](IndicatorState& s) {
        show_language_question(s, session, {{"en", "English"}, {"de", "German"}, {"pt-BR", "Portuguese"}});
    });
    // The pill's box encloses the other controls, so in a list searched from the front it has to
    // come last, or it would take their clicks.
    const std::vector<std::string> order{"langDismiss", "lang:en", "lang:de", "lang:pt-BR", "pill"};
    ASSERT_TRUE(pump_until([&] { return page_state() == "languageConfirm" && last_region_ids() == order; }))
        << nlohmann::json(last_region_ids()).dump();
    // Every control lies inside the card, and the window keeps the list as sent.
    const auto pill = *last_region("pill");
    for (const auto& id : order) {
        const auto region = *last_region(id);
        EXPECT_GE(region["x"], pill["x"]) << id;
        EXPECT_LE(region["x"].get<int>() + region["width"].get<int>(), pill["x"].get<int>() + pill["width"].get<int>())
            << id;
    }
    // A report reaches the indicator through a posted task, so its list may lag behind what the
    // page sent. Five is the number of ids in order.
    EXPECT_TRUE(pump_until([&] {
        return ask<std::size_t>([](IndicatorState& s) { return s.page_regions.size(); }) ==
               std::optional<std::size_t>(5);
    }));

    // A language button answers with its code and the session.
    const auto german = settled_click_point("lang:de", ".language-confirm-btn[data-lang=\"de\"]");
    ASSERT_TRUE(german) << nlohmann::json(last_region_ids()).dump();
    x.click(german->first, german->second);
    ASSERT_TRUE(pump_until([&] { return !sent_args("language_confirm_select").empty(); }));
    EXPECT_EQ(sent_args("language_confirm_select"),
              std::vector<nlohmann::json>{nlohmann::json({{"sessionId", session}, {"language", "de"}})});
}

TEST_F(IndicatorOnX11, ACancelClickThatAlsoArrivesFromTheNativeSideCancelsOnce)
{
    begin("indicator-session-1");
    ASSERT_TRUE(pump_until([&] { return shown_and_opaque() && page_state() == "recording"; }));
    const xcb_window_t id = *x.indicator();
    const auto placed = *x.geometry(id);
    std::optional<nlohmann::json> pill;
    ASSERT_TRUE(pump_until([&] { return (pill = last_region("pill")) && x.input_shape(id).size() == 1; }));

    // Two moves to different places make the page trust its hover, which opens the cancel button.
    const int y = placed.y + (*pill)["y"].get<int>() + (*pill)["height"].get<int>() / 2;
    x.move_pointer(placed.x + (*pill)["x"].get<int>() + 10, y);
    std::optional<nlohmann::json> cancel;
    int step = 0;
    ASSERT_TRUE(pump_until([&] {
        // Moves between two neighbouring points, 13 and 12 pixels from the pill's left edge, so
        // that each poll is a real movement. A pointer put where it already is would tell the page
        // nothing.
        x.move_pointer(placed.x + (*pill)["x"].get<int>() + 12 + (++step % 2), y);
        // Waits until the button has its full width of 28 and not just until it is listed, because
        // its region can be reported while it is still opening.
        return (cancel = last_region("cancel")) && (*cancel)["width"] == 28;
    })) << nlohmann::json(last_region_ids()).dump();
    const auto open_cancel = settled_click_point("cancel", "#cancelBtn");
    ASSERT_TRUE(open_cancel) << nlohmann::json(last_region_ids()).dump();

    // The native side repeats the click as soon as the page's own arrives.
    {
        // The page's commands are handled on pool threads that read both fields, so they are set
        // together under the lock.
        std::lock_guard lock(mutex);
        on_command_name = "cancel_recording";
        // The handler copies this function before calling it, so a plain captured flag would be
        // fresh in each copy. The shared one is seen by all copies, and the second real click
        // later on isn't repeated by the native side.
        on_command = [this, fired = std::make_shared<bool>(false)] {
            if (std::exchange(*fired, true))
                return;
            (void)fixture.framework().emit(kIndicatorLabel, "interactive-click", nlohmann::json{{"region", "cancel"}});
            (void)fixture.framework().emit(kIndicatorLabel, "retry-state",
                                           nlohmann::json{{"isRetrying", true}, {"attempt", 1}, {"maxRetries", 3}});
        };
    }
    x.click(open_cancel->first, open_cancel->second);
    // The badge comes after the repeated click, so the page has seen both once it shows.
    ASSERT_TRUE(pump_until([&] {
        return fixture.js(window(), "return document.getElementById('retryInfo').textContent;") == "Retry 1/3";
    }));
    EXPECT_EQ(sent_args("cancel_recording").size(), 1u);

    // Two clicks on the button itself are two clicks. (The badge moved it.)
    const auto moved_cancel = settled_click_point("cancel", "#cancelBtn");
    ASSERT_TRUE(moved_cancel) << nlohmann::json(last_region_ids()).dump();
    x.click(moved_cancel->first, moved_cancel->second);
    // The count is a running total: one from the first click, whose repeat added nothing, and one
    // from this click.
    EXPECT_TRUE(pump_until([&] { return sent_args("cancel_recording").size() == 2; }));
}

TEST_F(IndicatorOnX11, AStateOfAnUnknownKindChangesNothingAndIsNotAcknowledged)
{
    begin("indicator-session-1");
    ASSERT_TRUE(pump_until([&] { return page_state() == "recording" && painted("indicator-session-1"); }));
    const auto look = [&] {
        return fixture.js(window(), "return document.getElementById('recordingIndicator').className;");
    };
    ASSERT_TRUE(pump_until([&] { return look() == "recording-indicator animate-entrance"; })) << look().dump();
    // Carries a session used nowhere else, so an acknowledgement for it would stand out in the
    // list compared at the end.
    emit("visual-state", {{"kind", "sparkles"}, {"sessionId", "indicator-session-unknown"}});
    // Serves as a marker: events reach the page in order, so once its text shows, the unknown
    // state before it has been handled. With attempt and limit at 0 the badge reads "Retrying…"
    // without numbers.
    emit("retry-state", {{"isRetrying", true}, {"attempt", 0}, {"maxRetries", 0}});
    ASSERT_TRUE(pump_until([&] {
        return fixture.js(window(), "return document.getElementById('retryInfo').textContent;") == "Retrying…";
    }));
    EXPECT_EQ(look(), "recording-indicator animate-entrance");
    EXPECT_EQ(page_state(), "recording");
    // Acknowledgements leave in the order of their states: once the next one's arrives, the unknown one's would have.
    emit("visual-state", {{"kind", "recording"}, {"sessionId", "indicator-session-1"}, {"startedAt", nullptr}});
    // The first acknowledgement belongs to the session's start and the second to the state just
    // sent. Had the unknown state been acknowledged, it would be the second entry and the
    // comparison below would fail.
    ASSERT_TRUE(pump_until([&] { return sent_args("visual_state_painted").size() >= 2; }));
    EXPECT_EQ(sent_args("visual_state_painted"), (std::vector<nlohmann::json>{{{"sessionId", "indicator-session-1"}},
                                                                              {{"sessionId", "indicator-session-1"}}}));
}

TEST_F(IndicatorOnX11, TheFailureCardsActionAsksOnceHoweverOftenItIsClicked)
{
    const std::string session = "indicator-session-1";
    begin(session);
    ASSERT_TRUE(pump_until([&] { return page_state() == "recording"; }));
    handle->post([session](IndicatorState& s) {
        show_insertion_failure(s, session,
                               {.kind = "generic",
                                .title = "Couldn't paste your text",
                                .body = "It is on the clipboard.",
                                .duration_ms = 60000,
                                .action = recording::NoticeAction{.target_id = "gedit", .target_name = "Text Editor"}});
    });
    std::optional<nlohmann::json> action;
    ASSERT_TRUE(
        pump_until([&] { return page_state() == "insertionFailure" && (action = last_region("failureAction")); }));
    EXPECT_EQ(fixture.js(window(), "return document.getElementById('insertionFailureActionBtn').textContent;"),
              "Always type in Text Editor");
    const auto button = settled_click_point("failureAction", "#insertionFailureActionBtn");
    ASSERT_TRUE(button) << nlohmann::json(last_region_ids()).dump();
    const auto [ax, ay] = *button;
    x.click(ax, ay);
    ASSERT_TRUE(pump_until([&] { return !sent_args("always_type_in_app").empty(); }));
    // Sent, the action is forgotten and its region goes; later clicks, from either source, ask nothing.
    ASSERT_TRUE(pump_until([&] { return !last_region("failureAction") && last_region("pill"); }));
    x.click(ax, ay);
    emit("interactive-click", {{"region", "failureAction"}});
    // Comes after the repeated click, so once the badge shows, the page has dealt with that click
    // too, and the single request counted below is final.
    emit("retry-state", {{"isRetrying", true}, {"attempt", 1}, {"maxRetries", 2}});
    ASSERT_TRUE(pump_until([&] {
        return fixture.js(window(), "return document.getElementById('retryInfo').textContent;") == "Retry 1/2";
    }));
    EXPECT_EQ(sent_args("always_type_in_app"),
              std::vector<nlohmann::json>{nlohmann::json({{"sessionId", session}, {"targetId", "gedit"}})});
}

TEST_F(IndicatorOnX11, AnUntouchedFormattedResultDismissesItselfAndTheWindowHides)
{
    const std::string session = "indicator-session-1";
    begin(session);
    ASSERT_TRUE(pump_until([&] { return page_state() == "recording"; }));
    handle->post([session](IndicatorState& s) {
        show_formatted_result(s, session, {.original_text = "hello", .formatted_text = "Hello."});
    });
    ASSERT_TRUE(pump_until([&] { return page_state() == "magicFormatted"; }));
    EXPECT_EQ(fixture.js(window(), "return document.getElementById('cancelBtn').getAttribute('aria-label');"),
              "Dismiss");
    // No click is made: the page sends the dismissal on its own after a time, and this wait covers
    // that time.
    ASSERT_TRUE(pump_until([&] { return !sent_args("dismiss_magic_format").empty(); }));
    EXPECT_EQ(sent_args("dismiss_magic_format"), std::vector<nlohmann::json>{nlohmann::json({{"sessionId", session}})});
    // The whole history is searched because the empty report is only a passing one and may no
    // longer be the last.
    const auto reports = sent_args("set_interactive_regions");
    EXPECT_TRUE(std::ranges::any_of(reports, [](const nlohmann::json& r) { return r["regions"].empty(); }))
        << "nothing is clickable while the result leaves";
    // The window is put away but not destroyed, so the lookup still finds it, and it must no
    // longer be viewable.
    EXPECT_TRUE(pump_until([&] { return page_state() == "hidden" && !x.viewable(*x.indicator()); }));
}

// What starts moving on the page, as "animation:<name>" and "transition:<property>:<id>", from now on.
constexpr const char* kWatchMotion =
    "window.__motion = [];"
    "document.addEventListener('animationstart', (e) => __motion.push('animation:' + e.animationName), true);"
    "document.addEventListener('transitionrun',"
    " (e) => __motion.push('transition:' + e.propertyName + ':' + e.target.id), true);"
    "return true;";

TEST_F(IndicatorOnX11, ARecordingAfterHiddenScalesInWithoutMorphingAndAfterAPauseMorphsWithoutScaling)
{
    // The window and its page are made before any session starts, so the listeners are in place
    // when the first animation begins. Installed later, they could miss it.
    handle->post([](IndicatorState& s) { ensure_indicator_window(s); });
    ASSERT_TRUE(pump_until([&] { return !sent_args("indicator_ready").empty() && window(); }));
    ASSERT_EQ(fixture.js(window(), kWatchMotion), true);
    // Splicing from 0 empties the page's list and returns what was in it, so each call gives only
    // what is new. Where a test must also show that something did not happen, the results have to
    // be collected over all polls.
    const auto motion = [&] { return fixture.js(window(), "return window.__motion.splice(0);"); };
    const auto has = [](const nlohmann::ordered_json& list, const std::string& item) {
        return std::ranges::find(list, nlohmann::ordered_json(item)) != list.end();
    };

    begin("indicator-session-1");
    nlohmann::ordered_json seen = nlohmann::ordered_json::array();
    ASSERT_TRUE(pump_until([&] {
        for (auto& item : motion())
            seen.push_back(item);
        return has(seen, "animation:pill-scale-in");
    })) << seen.dump();
    EXPECT_FALSE(has(seen, "transition:width:waveformCanvas")) << seen.dump();

    handle->post([](IndicatorState& s) { set_indicator_thinking(s, true); });
    ASSERT_TRUE(pump_until([&] { return page_state() == "thinking"; }));
    // Items other than the one sought are dropped here, as nothing else from this step is
    // examined.
    ASSERT_TRUE(pump_until([&] { return has(motion(), "transition:width:waveformCanvas"); }));
    // The morph back only runs from a width the first morph has reached: a pause ended at the
    // start of its morph would go back to the width the waveform still has.
    const auto width = [&] {
        return fixture.js(window(), "return getComputedStyle(document.getElementById('waveformCanvas')).width;");
    };
    ASSERT_TRUE(pump_until([&] { return width() == "42px"; })) << width();
    handle->post([](IndicatorState& s) { set_indicator_thinking(s, false); });
    // Cleared so that the scale-in of the first recording, still in the list, doesn't count
    // against the check that the pause ends without one.
    seen = nlohmann::ordered_json::array();
    ASSERT_TRUE(pump_until([&] {
        for (auto& item : motion())
            seen.push_back(item);
        return has(seen, "transition:width:waveformCanvas");
    })) << seen.dump();
    EXPECT_FALSE(has(seen, "animation:pill-scale-in")) << seen.dump();
    EXPECT_EQ(page_state(), "recording");
}

} // namespace
} // namespace ov::app::indicator
