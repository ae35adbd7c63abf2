#pragma once

// The unbounded queue from the stream callbacks to the capture worker. It
// closes when the last sender is gone, so a worker whose stream was dropped
// drains what is left and ends by itself.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ov::audio {

struct CaptureSamples {
    std::vector<float> mono;
};
struct CaptureStreamError {
    std::string text;
};
struct CaptureStop {};

using CaptureMessage = std::variant<CaptureSamples, CaptureStreamError, CaptureStop>;

class CaptureChannel {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<CaptureMessage> queue;
        std::size_t senders = 0;
        bool receiving = true;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) { attach(); }
        Sender(const Sender& other) : state_(other.state_) { attach(); }
        Sender(Sender&& other) noexcept = default;
        Sender& operator=(Sender other) noexcept
        {
            detach();
            state_ = std::move(other.state_);
            return *this;
        }
        ~Sender() { detach(); }

        // False when the receiver is gone (the message is dropped).
        bool send(CaptureMessage message) const
        {
            if (!state_)
                return false;
            std::lock_guard lock(state_->mutex);
            if (!state_->receiving)
                return false;
            state_->queue.push_back(std::move(message));
            state_->changed.notify_one();
            return true;
        }

    private:
        void attach()
        {
            if (!state_)
                return;
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }
        void detach()
        {
            if (!state_)
                return;
            // The last owner frees the state with its mutex: only after the unlock.
            const auto state = std::move(state_);
            std::lock_guard lock(state->mutex);
            if (--state->senders == 0)
                state->changed.notify_all();
        }
        std::shared_ptr<State> state_;
    };

    enum class Wait { Message, TimedOut, Closed };

    CaptureChannel() : state_(std::make_shared<State>()) {}
    CaptureChannel(CaptureChannel&&) noexcept = default;
    CaptureChannel& operator=(CaptureChannel&&) noexcept = default;
    ~CaptureChannel()
    {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        state_->receiving = false;
        state_->queue.clear();
    }

    Sender sender() const { return Sender(state_); }

    // The next message, or why there is none before `timeout`.
    std::pair<Wait, std::optional<CaptureMessage>> receive(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(state_->mutex);
        const bool woke = state_->changed.wait_for(
            lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!state_->queue.empty()) {
            CaptureMessage message = std::move(state_->queue.front());
            state_->queue.pop_front();
            return {Wait::Message, std::move(message)};
        }
        return {woke ? Wait::Closed : Wait::TimedOut, std::nullopt};
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace ov::audio
