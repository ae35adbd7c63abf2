#pragma once

// A minimal Wayland compositor on libwayland-server for the ext-data-control-v1
// road, which Debian's sway lacks: a seat, the data-control manager, and the
// two selections passed between its clients. It runs on its own thread and
// accepts its connections itself, so a test can leave some of them unserved.

#include "core/async/named_thread.hpp"
#include "core/base/fd.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace ov::test {

class FakeDataControlCompositor {
public:
    struct Options {
        bool seat = true;
        bool data_control = true;
    };

    explicit FakeDataControlCompositor(const std::filesystem::path& dir, Options options);
    explicit FakeDataControlCompositor(const std::filesystem::path& dir) : FakeDataControlCompositor(dir, Options{}) {}
    ~FakeDataControlCompositor();

    FakeDataControlCompositor(const FakeDataControlCompositor&) = delete;
    FakeDataControlCompositor& operator=(const FakeDataControlCompositor&) = delete;

    // The socket's absolute path, for WAYLAND_DISPLAY.
    const std::string& socket() const { return socket_; }

    // After `after` more connections, the next `count` are accepted and never served.
    void leave_unserved(int count, int after = 0)
    {
        served_first_.store(after);
        unserved_.store(count);
    }
    // Connections accepted so far, served or not.
    int connections() const { return connections_.load(); }
    // While on, a transfer asked for is never written nor closed, as by an
    // owner that stops answering in the middle.
    void hold_transfers(bool hold) { hold_transfers_.store(hold); }

    struct Server;

private:
    std::string socket_;
    Fd listener_;
    Fd wake_;
    std::atomic<int> served_first_{0};
    std::atomic<int> unserved_{0};
    std::atomic<int> connections_{0};
    std::atomic<bool> hold_transfers_{false};
    std::unique_ptr<Server> server_;
    core::async::NamedThread thread_;
};

} // namespace ov::test
