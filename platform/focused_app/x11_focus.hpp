#pragma once

// The focused application as the X server knows it, also for XWayland windows.
// All talk with the server happens on a short-lived "ov-x11-target" thread
// that reuses one connection; the caller waits for its answer a bounded time,
// so a hung server costs each query at most that wait.

#include "core/async/workers.hpp"
#include "core/base/owned.hpp"
#include "platform/focused_app/identity.hpp"

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::platform::focused_app {

// What the worker reads of the focused window.
struct X11WindowFacts {
    std::vector<std::string> class_pieces; // cleaned WM_CLASS pieces, in property order
    std::string title;                     // empty when the window has none
    bool pid_known = false;
    std::uint32_t pid = 0;

    bool operator==(const X11WindowFacts&) const = default;
};

// The record for a window's facts and its process's executable name (lower
// case); nothing when there is neither class, title nor executable.
std::optional<FocusedApp> x11_focused_app(const X11WindowFacts& facts, const std::optional<std::string>& executable,
                                          const EntryLookup& lookup);

// The executable's file name of a process, lower case, without ".desktop".
std::optional<std::string> process_executable_name(const std::filesystem::path& proc_root, std::uint32_t pid);

class X11FocusSource {
public:
    struct Options {
        std::function<std::optional<std::string>()> display; // the server to ask; DISPLAY when unset
        std::chrono::milliseconds wait = std::chrono::milliseconds(1200);
        std::filesystem::path proc_root = "/proc";
        EntryLookup lookup = process_entry_lookup();
    };

    explicit X11FocusSource(Options options);
    ~X11FocusSource();
    X11FocusSource(const X11FocusSource&) = delete;
    X11FocusSource& operator=(const X11FocusSource&) = delete;

    // Blocks for at most the wait, plus reading the executable's link.
    std::optional<FocusedApp> query();

private:
    struct Connection {
        Owned<xcb_connection_t, xcb_disconnect> connection;
        xcb_window_t root = XCB_WINDOW_NONE;
        xcb_atom_t net_active_window = XCB_ATOM_NONE;
        xcb_atom_t net_wm_name = XCB_ATOM_NONE;
        xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
        xcb_atom_t utf8_string = XCB_ATOM_NONE;
    };

    std::optional<X11WindowFacts> read_focus(std::stop_token stop);
    bool connect();
    void drop_connection();

    const Options options_;
    std::mutex state_mutex_; // held by one worker for its whole exchange
    std::optional<Connection> state_;
    std::mutex fd_mutex_; // guards the two below against reuse after a close
    int connection_fd_ = -1;
    // Set when the destructor begins: no worker connects any more.
    bool closing_ = false;
    ov::core::async::Workers workers_; // last: joined first
};

// The process's source, on DISPLAY.
std::optional<FocusedApp> query_focused_app_x11();

} // namespace ov::platform::focused_app
