#pragma once

#include <string_view>

namespace ov::core::async {

// A bounded wait ran out before the awaited work finished.
struct TimedOut {
    bool operator==(const TimedOut&) const = default;
};

// Why a wait on a channel or a cell ended without a value.
enum class WaitError {
    Closed,   // the other end is gone and nothing more can arrive
    TimedOut, // the time limit of a blocking wait passed first
};

constexpr std::string_view to_string(WaitError error) noexcept
{
    switch (error) {
    case WaitError::Closed:
        return "closed";
    case WaitError::TimedOut:
        return "timed out";
    }
    return "unknown";
}

} // namespace ov::core::async
