#pragma once

#include "core/env/environment.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include <filesystem>
#include <functional>
#include <optional>

namespace ov::audio {

// Where the user's PulseAudio server listens: a "unix:" address in
// PULSE_SERVER, else "native" inside PULSE_RUNTIME_PATH (which names the
// pulse folder itself), else "pulse/native" under XDG_RUNTIME_DIR; the first
// candidate that exists. Whether one is found also decides whether the
// PulseAudio host is tried at all.
std::optional<std::filesystem::path> find_pulse_socket(const ov::env::EnvLookup& env);
std::optional<std::filesystem::path> find_pulse_socket();

class PulseClient;

// A connection to the user's server: "no PulseAudio server", or
// "PulseAudio: " and the cause. `timeout` bounds it and each of its requests
// (the client's usual time-out without one).
std::expected<std::unique_ptr<PulseClient>, std::string> pulse_connect();
std::expected<std::unique_ptr<PulseClient>, std::string> pulse_connect(std::chrono::milliseconds timeout);

} // namespace ov::audio
