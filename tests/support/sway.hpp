#pragma once

// A headless Wayland compositor for tests: sway on wlroots' headless backend
// with the pixman renderer and no input devices, run as the unprivileged user
// because sway refuses root. Its runtime folder belongs to that user at 0700;
// the test (root) reaches the sockets through their absolute paths.
//
//     SwayCompositor sway;
//     ScopedEnv env(sway.environment());          // WAYLAND_DISPLAY and SWAYSOCK
//     {
//         auto frozen = sway.pause();              // SIGSTOP: every request hangs
//         ...
//     }                                            // SIGCONT again
//
// Or ask a DesktopRig for one with `RigParts{.wayland = true}`.

#include "child_process.hpp"
#include "environment.hpp"
#include "temp_dir.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>

namespace ov::test {

class SwayCompositor {
public:
    // Starts sway in a temporary folder of its own and waits until it answers
    // on its IPC socket. `config` is added to its configuration file.
    explicit SwayCompositor(const std::string& config = {});
    ~SwayCompositor();

    SwayCompositor(const SwayCompositor&) = delete;
    SwayCompositor& operator=(const SwayCompositor&) = delete;

    const std::string& wayland_display() const { return wayland_display_; } // absolute socket path
    const std::string& ipc_socket() const { return ipc_socket_; }
    const std::filesystem::path& runtime_dir() const { return runtime_; }
    // The configuration file; a test may rewrite it before a `reload`.
    std::filesystem::path config_path() const { return root_ / "config"; }
    pid_t pid() const { return process_.pid(); }
    // WAYLAND_DISPLAY and SWAYSOCK, both absolute.
    Environment environment() const;

    // Keeps the compositor stopped while it lives, so that every request to it hangs.
    class Paused {
    public:
        Paused(Paused&& other) noexcept : sway_(std::exchange(other.sway_, nullptr)) {}
        Paused(const Paused&) = delete;
        Paused& operator=(const Paused&) = delete;
        Paused& operator=(Paused&&) = delete;
        ~Paused() { resume(); }
        // Lets it run again before the guard goes away.
        void resume();

    private:
        friend class SwayCompositor;
        explicit Paused(SwayCompositor& sway) : sway_(&sway) {}
        SwayCompositor* sway_;
    };

    // SIGSTOP, returning once the process is seen stopped.
    [[nodiscard]] Paused pause();
    bool paused() const { return paused_; }

private:
    void send_continue();

    TempDir dir_;
    std::filesystem::path root_;
    std::filesystem::path runtime_;
    std::string wayland_display_;
    std::string ipc_socket_;
    ChildProcess process_;
    bool paused_ = false;
};

} // namespace ov::test
