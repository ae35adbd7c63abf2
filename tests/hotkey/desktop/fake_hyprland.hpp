#pragma once

// Hyprland's two sockets as a test stands them up (this machine has no
// Hyprland): the request socket records each request and answers "j/binds"
// and bind requests as scripted; the event socket sends the lines the test
// pushes. A `hyprctl` on PATH records the guards' unbind commands.

#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/socket_server.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ov::hotkey::test {

class FakeHyprland {
public:
    FakeHyprland()
        : instance_(make_instance(dir_.path())),
          path_(with_fake_hyprctl(dir_.path())),
          requests_server_(instance_ / ".socket.sock", [this](Fd connection) { answer(std::move(connection)); }),
          events_server_(instance_ / ".socket2.sock", [this](Fd connection) { stream(std::move(connection)); })
    {
    }
    ~FakeHyprland()
    {
        {
            std::lock_guard lock(mutex_);
            closing_ = true;
        }
        changed_.notify_all();
    }

    // What the probe reads: the instance folder under XDG_RUNTIME_DIR.
    std::string runtime_dir() const { return dir_.path().string(); }
    static constexpr const char* kSignature = "test_instance";
    const std::filesystem::path& instance() const { return instance_; }

    void set_binds(std::string json)
    {
        std::lock_guard lock(mutex_);
        binds_ = std::move(json);
    }
    void set_bind_reply(std::string reply)
    {
        std::lock_guard lock(mutex_);
        bind_reply_ = std::move(reply);
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    long count(std::string_view request) const
    {
        const auto all = requests();
        return std::ranges::count(all, request);
    }
    // Queued for the connected event stream, newline added.
    void push_event(std::string line)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(line) + "\n");
        }
        changed_.notify_all();
    }
    // Ends the event stream as a compositor that exits would.
    void close_events()
    {
        {
            std::lock_guard lock(mutex_);
            events_closed_ = true;
        }
        changed_.notify_all();
    }
    bool events_connected() const
    {
        std::lock_guard lock(mutex_);
        return events_connected_;
    }
    // Each unbind command a guard ran, as its arguments.
    std::string unbinds() const { return ov::test::read_file(dir_.path() / "hyprctl.log"); }

private:
    static std::filesystem::path make_instance(const std::filesystem::path& root)
    {
        auto instance = root / "hypr" / kSignature;
        std::filesystem::create_directories(instance);
        return instance;
    }
    static ov::test::ScopedEnv with_fake_hyprctl(const std::filesystem::path& root)
    {
        const auto bin = root / "bin";
        std::filesystem::create_directories(bin);
        ov::test::write_file(bin / "hyprctl", "#!/bin/sh\necho \"$@\" >> '" + (root / "hyprctl.log").string() + "'\n");
        ::chmod((bin / "hyprctl").c_str(), 0755);
        const char* path = std::getenv("PATH");
        return ov::test::ScopedEnv({{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    }

    void answer(Fd connection)
    {
        const auto request = ov::test::read_once(connection.get());
        if (request.empty())
            return; // the probe only checks that someone listens
        std::string reply;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            reply = request == "j/binds" ? binds_ : bind_reply_;
        }
        ov::test::write_bytes(connection.get(), reply);
    }

    void stream(Fd connection)
    {
        std::unique_lock lock(mutex_);
        events_connected_ = true;
        for (;;) {
            changed_.wait(lock, [&] { return closing_ || events_closed_ || !events_.empty(); });
            if (closing_ || (events_closed_ && events_.empty()))
                return;
            const auto line = std::move(events_.front());
            events_.pop_front();
            lock.unlock();
            ov::test::write_bytes(connection.get(), line);
            lock.lock();
        }
    }

    ov::test::TempDir dir_{"orvane-hyprland"};
    std::filesystem::path instance_;
    ov::test::ScopedEnv path_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string binds_ = "[]";
    std::string bind_reply_ = "ok";
    std::vector<std::string> requests_;
    std::deque<std::string> events_;
    bool events_closed_ = false;
    bool events_connected_ = false;
    bool closing_ = false;
    ov::test::SocketServer requests_server_;
    ov::test::SocketServer events_server_;
};

} // namespace ov::hotkey::test
