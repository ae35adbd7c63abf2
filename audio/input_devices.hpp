#pragma once

// Which host the application records from, kept for the whole process, and
// the microphones it offers.

#include "audio/audio_host.hpp"
#include "core/async/workers.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>

namespace ov::audio {

struct InputDeviceInfo {
    std::string id;     // "pulseaudio:<source>" or "alsa:<pcm>"
    std::string name;   // the host's name for it, else the id
    bool is_default = false;

    bool operator==(const InputDeviceInfo&) const = default;
};

struct CaptureError {
    // Permission and Busy come from the host's own error codes.
    enum class Kind { NoMicrophone, NotConnected, Permission, Busy, Other };
    Kind kind = Kind::Other;
    std::string detail; // the requested device for NotConnected, the cause for the others

    std::string text() const;
};

// A host failure while opening or listing: refused access and a busy device
// keep their kinds, everything else is Other with the host's text.
CaptureError capture_error(const HostError& error);

// "host:id" for a device of `kind`.
std::string device_id_text(HostKind kind, std::string_view id);

// The process-wide choice of host. The PulseAudio host is preferred whenever
// its socket exists and its server answers within the probe limit; the ALSA
// host is the fallback that always exists.
class HostSlot {
public:
    struct Deps {
        std::function<std::optional<std::filesystem::path>()> find_socket;
        std::function<std::expected<std::shared_ptr<AudioHost>, HostError>(const std::filesystem::path&)> make_pulse;
        std::function<std::shared_ptr<AudioHost>()> make_alsa;
        std::chrono::milliseconds probe_limit{2000};
    };
    static Deps system_deps();

    explicit HostSlot(Deps deps = system_deps());

    // Never fails. Concurrent callers queue behind one probe and share its result.
    std::shared_ptr<AudioHost> host();
    // Empties the slot when it still holds `failed`.
    void forget(const std::shared_ptr<AudioHost>& failed);

private:
    std::shared_ptr<AudioHost> probe_pulse(const std::filesystem::path& socket);

    Deps deps_;
    std::mutex mutex_;
    std::shared_ptr<AudioHost> host_;
    ov::core::async::Workers probes_; // last: a probe that outlived its wait is joined first
};

HostSlot& process_host_slot();
std::shared_ptr<AudioHost> audio_host();

// The host's microphones in its order, without monitor sources.
std::expected<std::vector<InputDeviceInfo>, HostError> enumerate_input_devices(AudioHost& host);
// Blocks (device queries, possibly the probe); retries once after a lost connection.
std::expected<std::vector<InputDeviceInfo>, CaptureError> list_input_devices(HostSlot& slot = process_host_slot());

} // namespace ov::audio
