#pragma once

// Whether the desktop keyring can be used right now: a short conversation with
// the Secret Service over its own session-bus connection, bounded in time, that
// asks for an unlock of a locked default collection at most once per run and
// never starts an unlock prompt.

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace ov::backend {

using namespace std::chrono_literals;

enum class KeyringStatus { Unlocked, Locked, Missing, TimedOut };

// "unlocked", "locked", "missing", "timed out"
std::string_view to_string(KeyringStatus status);

struct KeyringProbeOptions {
    std::string bus_address{};              // empty: the session bus found the usual way
    std::chrono::milliseconds deadline = 3s;
};

// Never takes longer than the deadline. `unlock_requested` is set (by exchange)
// before the one unlock request of the run is sent.
KeyringStatus check_keyring_status(std::atomic<bool>& unlock_requested, const KeyringProbeOptions& options = {});

} // namespace ov::backend
