/*
 * Watches the desktop for keyboard-layout changes and calls back once per burst.
 * start_layout_watchers creates a notice channel, starts the merging thread on its receiving end
 * and hands the sending end to one source chosen by desktop: a compositor socket, a GSettings
 * schema, a folder monitor or a D-Bus subscription. Sources send bare notices without the new
 * layout, so the callback's owner has to read it again. Shutdown runs through the sender: once it
 * is released, the channel closes and the merging thread returns.
 */
#include "platform/layout/watchers.hpp"

#include "core/async/named_thread.hpp"
#include "core/base/owned.hpp"
#include "core/json/bounded_parse.hpp"
#include "platform/dbus/loop_thread.hpp"
#include "platform/dbus/session_bus.hpp"
#include "platform/compositor/hyprland.hpp"
#include "platform/compositor/i3_ipc.hpp"
#include "platform/layout/desktop_settings.hpp"
#include "platform/layout/input_sources.hpp"
#include "platform/system/gsettings_schema.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace ov::platform::layout {
namespace {

namespace compositor = ov::platform::compositor;
using ov::core::async::NamedThread;

inline constexpr std::string_view kHyprlandLayoutEvent = "activelayout>>";
// i3's IPC protocol sets the top bit of the message type on events, which tells them from replies
// to commands.
inline constexpr std::uint32_t kI3EventBit = 0x80000000u;
inline constexpr compositor::SocketLimits kSubscribeLimits{.send = std::chrono::microseconds(900'000),
                                                           .receive = std::chrono::microseconds(900'000)};

// A compositor's event stream read on its own thread; stopping shuts the
// socket down, which ends the blocked read.
template <class Events>
class SocketSource final : public LayoutSource {
public:
    template <class Body>
    SocketSource(const char* name, std::shared_ptr<Events> events, Body body)
        : events_(std::move(events)),
          thread_(name, [events = events_, body = std::move(body)]() mutable { body(*events); })
    {
    }
    ~SocketSource() override
    {
        // Has to come before the join, which would otherwise wait for a read that may never
        // return.
        events_->interrupt();
        thread_.join();
    }

private:
    // Declared before `thread_`, because members are built in this order and the thread's body
    // copies this pointer.
    std::shared_ptr<Events> events_;
    NamedThread thread_;
};

// A source whose callbacks run on a main loop of its own thread.
class MainLoopSource final : public LayoutSource {
public:
    MainLoopSource(const char* name, ov::platform::dbus::LoopThread::Setup setup) : thread_(name, std::move(setup)) {}

private:
    ov::platform::dbus::LoopThread thread_;
};

// Holds the sender where both a source's setup and its signal handlers can reach it through shared
// ownership. Setting `sender` to an empty one closes the channel even while other owners of the
// box remain.
struct SenderBox {
    std::mutex mutex;
    NoticeChannel::Sender sender;
    void notify()
    {
        std::lock_guard lock(mutex);
        // The result is dropped: when the receiver is gone, there is nobody left to tell.
        sender.send(Notice{});
    }
};

class Watchers final : public LayoutWatchers {
public:
    Watchers(NamedThread watch, std::unique_ptr<LayoutSource> source)
        : watch_(std::move(watch)),
          source_(std::move(source))
    {
    }
    ~Watchers() override
    {
        source_.reset(); // releases the sender, which ends the merging thread
        // Joining before the reset would hang, since run_layout_watch returns only when the
        // channel is closed.
        watch_.join();
    }

private:
    NamedThread watch_;
    std::unique_ptr<LayoutSource> source_;
};

} // namespace

bool is_hyprland_layout_line(std::string_view line)
{
    return line.starts_with(kHyprlandLayoutEvent);
}

// True for an event such as {"change":"xkb_layout"}; replies, other changes such as "added", and
// payloads that are not JSON objects give false without ending the stream.
bool is_sway_layout_event(std::uint32_t type, std::string_view payload)
{
    if (!(type & kI3EventBit))
        return false;
    const auto event = ov::json::parse<nlohmann::json>(payload);
    if (!event || !event->is_object())
        return false;
    const auto change = event->find("change");
    return change != event->end() && change->is_string() && (*change == "xkb_layout" || *change == "xkb_keymap");
}

// "xkb-options" is not among them, so a change of options alone sends no notice.
bool is_input_sources_key(std::string_view key)
{
    return key == "sources" || key == "current" || key == "mru-sources";
}

std::unique_ptr<LayoutSource> start_hyprland_layout_source(NoticeChannel::Sender notices, const ov::env::EnvLookup& env)
{
    const auto socket = compositor::find_hyprland_socket(compositor::kHyprlandEventSocket,
                                                         compositor::HyprlandFolders::RuntimeThenTmp, env);
    if (!socket)
        return nullptr;
    // Connecting happens on the caller's thread, so a failure is returned as null before any
    // thread exists.
    auto events = compositor::HyprlandEvents::connect(*socket);
    if (!events)
        return nullptr;
    auto shared = std::make_shared<compositor::HyprlandEvents>(std::move(*events));
    return std::make_unique<SocketSource<compositor::HyprlandEvents>>(
        "ov-layout-hyprland", shared, [notices = std::move(notices)](compositor::HyprlandEvents& events) mutable {
            // Ends when the stream does or when a send finds the channel closed.
            while (auto line = events.next_line()) {
                if (is_hyprland_layout_line(*line) && !notices.send(Notice{}))
                    break;
            }
            // Releases the sender as soon as reading stops, so the merging thread can end although
            // the source object still exists.
            notices = {};
        });
}

std::unique_ptr<LayoutSource> start_sway_layout_source(NoticeChannel::Sender notices, const ov::env::EnvLookup& env)
{
    const auto socket = compositor::sway_socket_path(compositor::SwaySockets::SwaysockThenI3sock, env);
    if (!socket)
        return nullptr;
    // Only "input" events are asked for; is_sway_layout_event then picks the layout changes among
    // them.
    auto events = compositor::SwayEvents::subscribe(*socket, R"(["input"])", kSubscribeLimits);
    if (!events)
        return nullptr;
    auto shared = std::make_shared<compositor::SwayEvents>(std::move(*events));
    return std::make_unique<SocketSource<compositor::SwayEvents>>(
        "ov-layout-sway", shared, [notices = std::move(notices)](compositor::SwayEvents& events) mutable {
            while (auto message = events.next()) {
                // A payload refused here ends the whole watch, unlike a well-formed event of no
                // interest, which is just passed over.
                if (!compositor::parse_i3_ipc_payload(message->payload))
                    break;
                if (is_sway_layout_event(message->type, message->payload) && !notices.send(Notice{}))
                    break;
            }
            notices = {};
        });
}

std::unique_ptr<LayoutSource> start_gsettings_layout_watch(const char* schema_id, NoticeChannel::Sender notices)
{
    // Checked up front so that the caller gets null at once, without starting a thread; these
    // settings are dropped again.
    if (!ov::platform::system::lookup_gsettings_schema(schema_id, "sources"))
        return nullptr;
    auto box = std::make_shared<SenderBox>();
    box->sender = std::move(notices);
    return std::make_unique<MainLoopSource>(
        "ov-layout-gsettings", [schema = std::string(schema_id), box](GMainLoop*) -> std::shared_ptr<void> {
            // Looked up anew on the loop's thread, because GSettings emits its signals in the main
            // context that was the thread's default when the object was made.
            auto settings = ov::platform::system::lookup_gsettings_schema(schema.c_str(), "sources");
            if (!settings) {
                // The setup lambda also holds the box, so the sender is emptied explicitly to let
                // the merging thread end.
                box->sender = {};
                return nullptr;
            }
            // The handler gets a heap copy of the shared_ptr as its data; GLib calls the second
            // lambda to delete it when the closure is destroyed, so the box outlives every call.
            g_signal_connect_data(
                settings.get(), "changed", G_CALLBACK(+[](GSettings*, const gchar* key, gpointer data) {
                    if (is_input_sources_key(key))
                        (*static_cast<std::shared_ptr<SenderBox>*>(data))->notify();
                }),
                new std::shared_ptr<SenderBox>(box),
                [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<SenderBox>*>(data); },
                GConnectFlags{});
            // The signal data above holds its own reference; dropping the settings releases it.
            return std::shared_ptr<void>(settings.release(), g_object_unref);
        });
}

namespace {

struct FileEventHandler {
    std::string file_name; // of the watched file
    SenderBox box;
};

// Compares base names only, which is enough because the monitor covers a single folder.
bool names_watched_file(const FileEventHandler& state, GFile* path)
{
    if (!path)
        return false;
    Owned<char, g_free> base(g_file_get_basename(path));
    return base && state.file_name == base.get();
}

void on_layout_file_event(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data)
{
    auto& state = **static_cast<std::shared_ptr<FileEventHandler>*>(data);
    switch (event) {
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT: break;
    default: return;
    }
    // `other` matters for renames: a program that writes a temporary file and renames it over the
    // settings reports the watched name there. An event that names no file counts as a change,
    // too.
    if ((!file && !other) || names_watched_file(state, file) || names_watched_file(state, other))
        state.box.notify();
}

} // namespace

std::unique_ptr<LayoutSource> start_cosmic_layout_source(NoticeChannel::Sender notices, const ov::env::EnvLookup& env)
{
    const auto home = ov::env::non_empty(env, "HOME");
    if (!home)
        return nullptr;
    // The folder is watched, not the file, so the file may be missing at first or be replaced
    // later. Here the folder ends in "v1" and the name compared is "xkb_config".
    const std::filesystem::path file = std::filesystem::path(*home) / kCosmicXkbConfig;
    std::error_code error;
    // A missing folder means no watch; it is not created.
    if (!std::filesystem::is_directory(file.parent_path(), error))
        return nullptr;
    auto handler = std::make_shared<FileEventHandler>();
    handler->file_name = file.filename().string();
    handler->box.sender = std::move(notices);
    return std::make_unique<MainLoopSource>(
        "ov-layout-cosmic", [folder = file.parent_path().string(), handler](GMainLoop*) -> std::shared_ptr<void> {
            Owned<GFile, g_object_unref> directory(g_file_new_for_path(folder.c_str()));
            // Made on the loop's thread, as a monitor reports to the context that was the thread's
            // default at its creation. WATCH_MOVES makes it report the renamed, moved-in and
            // moved-out events handled above.
            GFileMonitor* monitor =
                g_file_monitor_directory(directory.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
            if (!monitor) {
                handler->box.sender = {};
                return nullptr;
            }
            g_signal_connect_data(
                monitor, "changed", G_CALLBACK(on_layout_file_event), new std::shared_ptr<FileEventHandler>(handler),
                [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FileEventHandler>*>(data); },
                GConnectFlags{});
            // Cancelling first stops further events even if something else still holds a reference
            // to the monitor.
            return std::shared_ptr<void>(monitor, [](void* held) {
                g_file_monitor_cancel(G_FILE_MONITOR(held));
                g_object_unref(held);
            });
        });
}

// Does not check for KDE's service or the bus beforehand: a connection that fails in the setup is
// not returned as null from there but closes the channel, so the merging thread ends.
std::unique_ptr<LayoutSource> start_kde_layout_source(NoticeChannel::Sender notices)
{
    auto box = std::make_shared<SenderBox>();
    box->sender = std::move(notices);
    return std::make_unique<MainLoopSource>("ov-layout-kde", [box](GMainLoop* loop) -> std::shared_ptr<void> {
        // A connection of its own, so that its signals come to this thread's context.
        auto opened = ov::platform::dbus::open_private_connection();
        if (!opened) {
            box->sender = {};
            return nullptr;
        }
        GDBusConnection* raw = opened->get();
        // The deleter owns a share of the box, which keeps it alive for the raw pointer given to
        // the subscription below, and empties the sender only after the connection is closed.
        auto connection = std::shared_ptr<GDBusConnection>(opened->release(), [box](GDBusConnection* held) {
            ov::platform::dbus::ConnectionCloser{}(held);
            box->sender = {};
        });
        // Only the interface is filtered; sender, path and signal name are left open, so each
        // signal of that interface counts as a notice.
        g_dbus_connection_signal_subscribe(
            raw, nullptr, "org.kde.KeyboardLayouts", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
                static_cast<SenderBox*>(data)->notify();
            },
            box.get(), nullptr);
        // The bus going away ends the stream and so the watch.
        g_signal_connect(raw, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                             g_main_loop_quit(static_cast<GMainLoop*>(data));
                         }),
                         loop);
        return connection;
    });
}

std::unique_ptr<LayoutWatchers> start_layout_watchers(DesktopKind kind, std::function<void()> on_change,
                                                      const ov::env::EnvLookup& env)
{
    auto [sender, receiver] = NoticeChannel::channel();
    // Started before the source, so notices have a reader from the start; a refused thread gives
    // null and nothing needs undoing.
    auto watch = NamedThread::try_start("ov-layout-watch",
                                        [receiver = std::move(receiver), on_change = std::move(on_change)]() mutable {
                                            ChannelNoticeWait notices(std::move(receiver));
                                            run_layout_watch(notices, on_change);
                                        });
    if (!watch)
        return nullptr;
    std::unique_ptr<LayoutSource> source;
    try {
        switch (kind) {
        case DesktopKind::Hyprland: source = start_hyprland_layout_source(std::move(sender), env); break;
        case DesktopKind::Sway: source = start_sway_layout_source(std::move(sender), env); break;
        case DesktopKind::Cosmic: source = start_cosmic_layout_source(std::move(sender), env); break;
        case DesktopKind::Kde: source = start_kde_layout_source(std::move(sender)); break;
        case DesktopKind::Cinnamon:
            source = start_gsettings_layout_watch(kCinnamonInputSources, std::move(sender));
            break;
        // Desktops without a source of their own try GNOME's schema, and get no watch if it is not
        // installed.
        case DesktopKind::Gnome:
        case DesktopKind::OtherWlroots:
        case DesktopKind::Other: source = start_gsettings_layout_watch(kGnomeInputSources, std::move(sender)); break;
        }
    } catch (const std::system_error&) {
        source = nullptr; // the system refused the source's thread
    }
    if (!source) {
        // Closes the channel in case no source function took the sender; the join below would wait
        // forever on an open one.
        sender = {};
        watch->join();
        return nullptr;
    }
    return std::make_unique<Watchers>(std::move(*watch), std::move(source));
}

} // namespace ov::platform::layout
