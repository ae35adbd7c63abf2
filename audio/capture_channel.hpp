#pragma once

// The unbounded queue from the stream callbacks to the capture worker. It
// closes when the last sender is gone, so a worker whose stream was dropped
// drains what is left and ends by itself.

#include "core/async/blocking_channel.hpp"

#include <chrono>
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
    using Channel = ov::core::async::BlockingChannel<CaptureMessage>;

public:
    // False from send() when the receiver is gone (the message is dropped).
    using Sender = Channel::Sender;

    enum class Wait { Message, TimedOut, Closed };

    // Closed until the first sender is handed out.
    CaptureChannel() : receiver_(Channel::channel().second) {}

    Sender sender() const { return receiver_.sender(); }

    // The next message, or why there is none before `timeout`.
    std::pair<Wait, std::optional<CaptureMessage>> receive(std::chrono::milliseconds timeout)
    {
        auto message = receiver_.recv_until(std::chrono::steady_clock::now() + timeout);
        if (message)
            return {Wait::Message, std::move(*message)};
        return {message.error() == ov::core::async::WaitError::Closed ? Wait::Closed : Wait::TimedOut, std::nullopt};
    }

private:
    Channel::Receiver receiver_;
};

} // namespace ov::audio
