#pragma once

// A std::stop_token that follows a take's CancellationToken, for the blocking
// request code, which waits on stop tokens.

#include "core/async/cancellation.hpp"

#include <stop_token>

namespace ov::backend::ai {

class StopLink {
public:
    explicit StopLink(const core::async::CancellationToken& token)
        : registration_(token.on_cancel([source = source_]() mutable { source.request_stop(); }))
    {
    }

    StopLink(const StopLink&) = delete;
    StopLink& operator=(const StopLink&) = delete;

    std::stop_token token() const { return source_.get_token(); }

private:
    std::stop_source source_{};
    core::async::CancellationRegistration registration_;
};

} // namespace ov::backend::ai
