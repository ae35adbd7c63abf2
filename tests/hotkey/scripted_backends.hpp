#pragma once

// Monitoring backends that answer each start as a test scripts it, and a
// key-grab service that grants, refuses and reports grabs in memory. A started
// backend keeps its sender, so the test types keys into the running start.

#include "hotkey/backend.hpp"
#include "hotkey/key_grabber.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ov::hotkey::test {

class ScriptedBackends final : public BackendStarter {
public:
    // The next start of `kind` fails with `error`; unscripted starts succeed.
    void fail_next(HotkeyBackendKind kind, HotkeyError error)
    {
        std::lock_guard lock(mutex_);
        script_[kind].push_back(std::move(error));
    }
    // Every start of `kind` fails with `error` from now on.
    void fail_always(HotkeyBackendKind kind, HotkeyError error)
    {
        std::lock_guard lock(mutex_);
        always_[kind] = std::move(error);
    }

    std::expected<std::unique_ptr<BackendSession>, HotkeyError> start(HotkeyBackendKind kind,
                                                                      DispatchChannel::Sender events) override
    {
        std::lock_guard lock(mutex_);
        tried_.push_back(kind);
        if (auto always = always_.find(kind); always != always_.end())
            return std::unexpected(always->second);
        if (auto& queued = script_[kind]; !queued.empty()) {
            auto error = std::move(queued.front());
            queued.pop_front();
            return std::unexpected(std::move(error));
        }
        auto session = std::make_unique<Session>(std::move(events), release_failure_, calls_);
        latest_ = session->events;
        return session;
    }
    // Every release in the started backends fails with `error` from now on.
    void fail_releases(HotkeyError error) { *release_failure_ = std::move(error); }
    // What the service asked of the started backends since the last call, in
    // order: "bind <id>" and "release <id>".
    std::vector<std::string> take_calls() const { return calls_->take(); }

    std::vector<HotkeyBackendKind> tried() const
    {
        std::lock_guard lock(mutex_);
        return tried_;
    }
    // A key or activation message from the last backend started.
    void send(DispatchMessage message) const
    {
        std::shared_ptr<DispatchChannel::Sender> events;
        {
            std::lock_guard lock(mutex_);
            events = latest_.lock();
        }
        if (events)
            events->send(std::move(message));
    }
    void key(KeyCode code, bool pressed) const { send(KeyMessage{code, pressed}); }

private:
    struct CallLog {
        void note(std::string call)
        {
            std::lock_guard lock(mutex);
            calls.push_back(std::move(call));
        }
        std::vector<std::string> take()
        {
            std::lock_guard lock(mutex);
            return std::exchange(calls, {});
        }
        std::mutex mutex;
        std::vector<std::string> calls;
    };
    struct Session final : BackendSession {
        Session(DispatchChannel::Sender sender, std::shared_ptr<std::optional<HotkeyError>> release_failure,
                std::shared_ptr<CallLog> calls)
            : events(std::make_shared<DispatchChannel::Sender>(std::move(sender))),
              release_failure(std::move(release_failure)),
              calls(std::move(calls))
        {
        }
        std::expected<void, HotkeyError> bind(std::uint32_t id, const Accelerator&) override
        {
            calls->note("bind " + std::to_string(id));
            return {};
        }
        std::expected<void, HotkeyError> release(std::uint32_t id) override
        {
            calls->note("release " + std::to_string(id));
            if (*release_failure)
                return std::unexpected(**release_failure);
            return {};
        }
        std::shared_ptr<DispatchChannel::Sender> events;
        std::shared_ptr<std::optional<HotkeyError>> release_failure;
        std::shared_ptr<CallLog> calls;
    };

    mutable std::mutex mutex_;
    std::map<HotkeyBackendKind, std::deque<HotkeyError>> script_;
    std::map<HotkeyBackendKind, HotkeyError> always_;
    std::vector<HotkeyBackendKind> tried_;
    std::shared_ptr<std::optional<HotkeyError>> release_failure_ = std::make_shared<std::optional<HotkeyError>>();
    std::shared_ptr<CallLog> calls_ = std::make_shared<CallLog>();
    // Not kept alive here: the dispatcher of a dropped start must end.
    std::weak_ptr<DispatchChannel::Sender> latest_;
};

class FakeKeyGrabber final : public KeyGrabber {
public:
    // Another client holds these combinations.
    void hold_elsewhere(std::uint32_t id)
    {
        std::lock_guard lock(mutex_);
        elsewhere_.insert(id);
    }

    std::expected<void, GrabRefusal> register_grab(const GrabKey& key) override
    {
        std::lock_guard lock(mutex_);
        ++register_calls_;
        calls_.push_back("grab " + std::string(key.code));
        if (elsewhere_.contains(key.id) || grabbed_.contains(key.id))
            return std::unexpected(GrabRefusal{.already_registered = true});
        grabbed_.insert(key.id);
        return {};
    }
    void unregister_grab(const GrabKey& key) override
    {
        std::lock_guard lock(mutex_);
        ++unregister_calls_;
        calls_.push_back("ungrab " + std::string(key.code));
        grabbed_.erase(key.id);
    }
    std::optional<GrabEvent> wait_event(std::stop_token stop) override
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait(lock, stop, [&] { return !events_.empty(); }))
            return std::nullopt;
        auto event = events_.front();
        events_.pop_front();
        return event;
    }

    void press(std::uint32_t id, bool pressed)
    {
        {
            std::lock_guard lock(mutex_);
            events_.push_back({id, pressed});
        }
        changed_.notify_all();
    }
    bool grabbed(std::uint32_t id) const
    {
        std::lock_guard lock(mutex_);
        return grabbed_.contains(id);
    }
    int register_calls() const
    {
        std::lock_guard lock(mutex_);
        return register_calls_;
    }
    int unregister_calls() const
    {
        std::lock_guard lock(mutex_);
        return unregister_calls_;
    }
    // The grabs asked for and given up since the last call: "grab <code>", "ungrab <code>".
    std::vector<std::string> take_calls()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<GrabEvent> events_;
    std::set<std::uint32_t> elsewhere_;
    std::set<std::uint32_t> grabbed_;
    int register_calls_ = 0;
    int unregister_calls_ = 0;
    std::vector<std::string> calls_;
};

} // namespace ov::hotkey::test
